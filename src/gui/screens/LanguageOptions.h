#pragma once

#include <QList>
#include <QString>

namespace velnote
{

// One row of the language picker: `code` goes to the recogniser's -l, `name`
// is what the user reads.
struct LanguageOption {
    QString code;
    QString name;

    // "<name> (<code>)", e.g. "English (en)".
    QString rowText() const;
};

// The fixed 101-row table every transcription screen offers.
const QList<LanguageOption> &languageOptions();

} // namespace velnote
