"""Reads export files with Python's own parsers and prints what they saw as JSON.

Usage: readers.py <json file> <csv file> <html file> <html file without segments>
"""
import csv
import html.parser
import json
import sys


class Paragraphs(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.title = ""
        self.paragraphs = []
        self._in = None

    def handle_starttag(self, tag, attrs):
        if tag in ("title", "p"):
            self._in = tag
            if tag == "p":
                self.paragraphs.append("")
        elif tag == "br" and self._in == "p":
            self.paragraphs[-1] += "|"

    def handle_endtag(self, tag):
        if tag == self._in:
            self._in = None

    def handle_data(self, data):
        if self._in == "title":
            self.title += data
        elif self._in == "p":
            self.paragraphs[-1] += data


def read_html(path):
    parser = Paragraphs()
    with open(path, encoding="utf-8") as f:
        parser.feed(f.read())
    parser.close()
    return {"title": parser.title, "paragraphs": parser.paragraphs}


def main():
    json_path, csv_path, html_path, html_plain_path = sys.argv[1:5]
    with open(json_path, encoding="utf-8") as f:
        json_read = json.load(f)
    with open(csv_path, encoding="utf-8", newline="") as f:
        rows = list(csv.reader(f, strict=True))
    print(json.dumps({"json": json_read, "csv": rows, "html": read_html(html_path),
                      "htmlPlain": read_html(html_plain_path)}))


if __name__ == "__main__":
    main()
