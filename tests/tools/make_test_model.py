#!/usr/bin/env python3
"""Write a tiny ggml whisper model that makes whisper-cli print fixed text.

Whatever the audio holds, every --segment-seconds of it becomes one timed
line with --words. All weights are zero except the token embedding, one
decoder MLP used as a lookup table "current token -> next token" and the
layer norms, so attention and the encoder have no effect. Tokens that take
part get orthogonal +-1 codes (Hadamard rows without the all-ones row, so
they have zero mean and pass layer norm unchanged). Every weight is exact
in f16, so the output does not depend on threads or beam size.

With --random-base the model has the dimensions of whisper's base model and a
random encoder, for timing the recogniser: the encoder does a real model's
work, and the decoder, built the same way as above (its other layers zero),
ends each 30 s window after one segment.
"""
import argparse
import math
import random
import struct
import sys

N_VOCAB = 51865  # multilingual: fixes the special token ids below
N_MELS = 80
N_FFT = 201
EOT, SOT = 50257, 50258
LANG0 = 50259
TRANSLATE, TRANSCRIBE, NO_TIMESTAMPS, TS0 = 50358, 50359, 50363, 50364
LANGS = ("en zh de es ru ko fr ja pt tr pl ca nl ar sv it id hi fi vi he uk el "
         "ms cs ro da hu ta no th ur hr bg lt la mi ml cy sk te fa lv bn sr az "
         "sl kn et mk br eu is hy ne mn bs kk sq sw gl mr pa si km sn yo so af "
         "oc ka be tg sd gu am yi lo uz fo ht ps tk nn mt sa lb my bo tl mg as "
         "tt haw ln ha ba jw su yue").split()

EMB = 5.0      # embedding rows are EMB * code; layer norm turns them into code
HIDDEN = 40.0  # pre-activation of a lookup unit for its own key token
EOT_LOGIT = 20.0  # beats nothing but masked tokens; chained tokens get EMB * n


def f32(values):
    return struct.pack("<%df" % len(values), *values)


def f16(values):
    return struct.pack("<%de" % len(values), *values)


# Dimensions: audio and text context, layers of the encoder and the decoder,
# attention heads, and the state width (None: the smallest that holds the
# token codes).
TINY = dict(a_ctx=8, t_ctx=32, a_layers=0, t_layers=1, heads=1, state=None)
BASE = dict(a_ctx=1500, t_ctx=448, a_layers=6, t_layers=6, heads=8, state=512)

# Maps the high byte of a little-endian f16 to one with the same sign and top
# mantissa bits and an exponent from 8 to 11: magnitudes from 1/128 to 1/8.
SMALL_F16_HIGH_BYTE = bytes((b & 0x83) | ((8 + ((b >> 2) & 3)) << 2) for b in range(256))


def tensor(name, shape, data, is_f16):
    raw = name.encode()
    head = struct.pack("<3i", len(shape), len(raw), 1 if is_f16 else 0)
    return head + struct.pack("<%di" % len(shape), *shape) + raw + data


def build(words, segment_seconds, auto_language, empty, dims=TINY, rng=None):
    """With rng the encoder's matrices are random, otherwise zero."""
    step = round(segment_seconds / 0.02)
    if not 1 <= step <= 1500:
        sys.exit("segment length must be between 0.02 and 30 seconds")
    if auto_language not in LANGS:
        sys.exit("unknown language code '%s'" % auto_language)
    if not words or len(set(words)) != len(words):
        sys.exit("need at least one word and no word twice")

    # Sylvester Hadamard size: one code per chained token plus the all-ones row.
    coded = [EOT, TRANSCRIBE, NO_TIMESTAMPS, TS0] + list(range(1, len(words) + 1))
    closing = TS0 + step
    coded.append(closing)
    n = dims["state"] or 8
    while n < len(coded) + 1:
        n *= 2
    hadamard = [[-1.0 if bin(i & j).count("1") % 2 else 1.0 for j in range(n)]
                for i in range(n)]
    code = {tok: hadamard[i + 1] for i, tok in enumerate(coded)}
    code[TRANSLATE] = code[TRANSCRIBE]

    out = bytearray(struct.pack("<I", 0x67676D6C))
    #                 vocab    a_ctx a_state a_head a_layer t_ctx t_state t_head t_layer mels ftype
    a_ctx, t_ctx, heads = dims["a_ctx"], dims["t_ctx"], dims["heads"]
    out += struct.pack("<11i", N_VOCAB, a_ctx, n, heads, dims["a_layers"], t_ctx, n, heads,
                       dims["t_layers"], N_MELS, 1)
    out += struct.pack("<2i", N_MELS, N_FFT) + bytes(4 * N_MELS * N_FFT)
    # Id 0 is the lone blank the loader looks up; words follow from id 1.
    vocab = [" "] + [" " + w for w in words]
    out += struct.pack("<i", len(vocab))
    for text in vocab:
        raw = text.encode()
        out += struct.pack("<I", len(raw)) + raw
    if empty:
        return bytes(out)

    zeros = lambda k: [0.0] * k
    ones = lambda k: [1.0] * k

    eot_bias = EOT_LOGIT / (EMB * n)

    emb = bytearray(2 * n * N_VOCAB)
    for tok in list(code):
        emb[2 * n * tok:2 * n * (tok + 1)] = f16([EMB * c for c in code[tok]])
    # With -l auto the decoder sees only the start token, whose row is zero:
    # the final bias alone then points at the chosen language.
    lang = LANG0 + LANGS.index(auto_language)
    emb[2 * n * lang:2 * n * (lang + 1)] = f16([10.0 / (eot_bias * n) * c for c in code[EOT]])

    chain = [(TRANSCRIBE, TS0), (NO_TIMESTAMPS, 1), (TS0, 1)]
    chain += [(i, i + 1) for i in range(1, len(words))] + [(len(words), closing)]
    width = 4 * n
    w_in, b_in, w_out = zeros(width * n), zeros(width), zeros(n * width)
    for unit, (key, nxt) in enumerate(chain):
        for j in range(n):
            w_in[unit * n + j] = HIDDEN / n * code[key][j]
            # GELU(HIDDEN + bias) times this moves EMB*code(key) to EMB*code(nxt).
            w_out[j * width + unit] = EMB * (code[nxt][j] - code[key][j]) / (HIDDEN / 2)
        b_in[unit] = -HIDDEN / 2

    def matrix(shape, randomly):
        if not randomly:
            return bytes(2 * math.prod(shape))
        raw = bytearray(rng.randbytes(2 * math.prod(shape)))
        raw[1::2] = raw[1::2].translate(SMALL_F16_HIGH_BYTE)
        return bytes(raw)

    # Layer norms of unit weight and zero bias, zero biases, matrices random or
    # zero; the MLP's weights may be given instead.
    def block(p, attentions, randomly, mlp=None):
        w_in, b_in, w_out = mlp or (matrix([n, width], randomly), f32(zeros(width)),
                                    matrix([width, n], randomly))
        t.append(tensor(p + "mlp_ln.weight", [n], f32(ones(n)), False))
        t.append(tensor(p + "mlp_ln.bias", [n], f32(zeros(n)), False))
        t.append(tensor(p + "mlp.0.weight", [n, width], w_in, True))
        t.append(tensor(p + "mlp.0.bias", [width], b_in, False))
        t.append(tensor(p + "mlp.2.weight", [width, n], w_out, True))
        t.append(tensor(p + "mlp.2.bias", [n], f32(zeros(n)), False))
        for a in attentions:
            t.append(tensor(p + a + "_ln.weight", [n], f32(ones(n)), False))
            t.append(tensor(p + a + "_ln.bias", [n], f32(zeros(n)), False))
            for m in ("query", "key", "value", "out"):
                t.append(tensor(p + a + "." + m + ".weight", [n, n], matrix([n, n], randomly), True))
                if m != "key":
                    t.append(tensor(p + a + "." + m + ".bias", [n], f32(zeros(n)), False))

    randomly = rng is not None
    t = []
    t.append(tensor("encoder.positional_embedding", [n, a_ctx], f32(zeros(a_ctx * n)), False))
    t.append(tensor("encoder.conv1.weight", [3, N_MELS, n], matrix([3, N_MELS, n], randomly), True))
    t.append(tensor("encoder.conv1.bias", [1, n], f32(zeros(n)), False))
    t.append(tensor("encoder.conv2.weight", [3, n, n], matrix([3, n, n], randomly), True))
    t.append(tensor("encoder.conv2.bias", [1, n], f32(zeros(n)), False))
    t.append(tensor("encoder.ln_post.weight", [n], f32(ones(n)), False))
    t.append(tensor("encoder.ln_post.bias", [n], f32(zeros(n)), False))
    for i in range(dims["a_layers"]):
        block("encoder.blocks.%d." % i, ("attn",), randomly)
    t.append(tensor("decoder.positional_embedding", [n, t_ctx], f32(zeros(t_ctx * n)), False))
    t.append(tensor("decoder.token_embedding.weight", [n, N_VOCAB], bytes(emb), True))
    t.append(tensor("decoder.ln.weight", [n], f32(ones(n)), False))
    t.append(tensor("decoder.ln.bias", [n], f32([eot_bias * c for c in code[EOT]]), False))
    # The first decoder block does all the decoder's work; the others add zero.
    block("decoder.blocks.0.", ("attn", "cross_attn"), False, (f16(w_in), f32(b_in), f16(w_out)))
    for i in range(1, dims["t_layers"]):
        block("decoder.blocks.%d." % i, ("attn", "cross_attn"), False)
    return bytes(out) + b"".join(t)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--words", default="Hello world")
    ap.add_argument("--segment-seconds", type=float, default=2.0)
    ap.add_argument("--auto-language", default="en")
    ap.add_argument("--empty", action="store_true",
                    help="no tensors: loads as an empty model and prints nothing")
    ap.add_argument("--random-base", action="store_true",
                    help="whisper base model's dimensions and a random encoder, for timing: "
                         "one segment per 30 s")
    ap.add_argument("--seed", type=int, default=1, help="of the random encoder")
    args = ap.parse_args()
    if args.random_base:
        data = build(args.words.split(), 30.0, args.auto_language, False, BASE,
                     random.Random(args.seed))
    else:
        data = build(args.words.split(), args.segment_seconds, args.auto_language, args.empty)
    with open(args.out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
