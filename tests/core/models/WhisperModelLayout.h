/*
 * Writes a whisper.cpp-style model file whose layout follows from a WhisperModelShape, without
 * writing any weights. It writes the header, the mel filter block and the vocabulary in one
 * buffer, then writes each tensor's header at a running offset. The offset then moves past that
 * tensor's data size and nothing is written there. A final resize to the last offset gives the
 * file its full size, with unwritten ranges reading as zeros.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <vector>

namespace velnote::test
{

// The shape of a whisper.cpp ggml model: its hyper-parameters decide every
// tensor's name, shape and type, and so the file's layout.
struct WhisperModelShape {
    qint32 vocab = 51866;
    qint32 audioContext = 1500;
    qint32 state = 1280;
    qint32 heads = 20;
    qint32 audioLayers = 32;
    qint32 textContext = 448;
    qint32 textLayers = 4;
    qint32 mels = 128;
    qint32 ftype = 1; // f16

    // The defaults are the large-v3-turbo shape. The positional order of the other two must match
    // the field order.
    static WhisperModelShape largeV3Turbo() { return {}; }                                  // about 1.6 GB
    static WhisperModelShape small() { return {51865, 1500, 768, 12, 12, 448, 12, 80, 1}; } // about 490 MB
    static WhisperModelShape base() { return {51865, 1500, 512, 8, 6, 448, 6, 80, 1}; }    // about 150 MB
};

// Writes a model file of `shape` at `path`: the real header, mel filters, a
// vocabulary of `shape.vocab` short tokens and the full tensor table, with
// every tensor's data left as a hole (the file is sparse and reads as
// zeros). Returns the file's size, or -1.
inline qint64 writeWhisperModelLayout(const QString &path, const WhisperModelShape &shape)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    QByteArray head;
    const auto i32 = [&head](qint32 value) {
        char bytes[4];
        qToLittleEndian(value, bytes);
        head.append(bytes, 4);
    };
    // The header's first 32-bit word, written little-endian like every integer here.
    i32(0x67676d6c);
    // Eleven values: the state and heads fields are written twice, so the text part always gets
    // the audio part's state and head count.
    for (const qint32 value : {shape.vocab, shape.audioContext, shape.state, shape.heads, shape.audioLayers,
                               shape.textContext, shape.state, shape.heads, shape.textLayers, shape.mels, shape.ftype})
        i32(value);
    i32(shape.mels);
    i32(201);
    // The filter block is mels rows of 201 four-byte zeros, so for base, 80 × 201 × 4 = 64,320
    // bytes.
    head.append(QByteArray(qsizetype(shape.mels) * 201 * 4, '\0'));
    i32(shape.vocab);
    for (qint32 i = 0; i < shape.vocab; ++i) {
        // Token 0 is a single space and the rest are "t1", "t2" and so on, each written with its
        // length first.
        const QByteArray token = i == 0 ? QByteArray(" ") : "t" + QByteArray::number(i);
        i32(qint32(token.size()));
        head.append(token);
    }
    if (file.write(head) != head.size())
        return -1;

    const qint32 f32 = 0;
    const qint32 matrix = shape.ftype;
    const qint32 s = shape.state;
    qint64 offset = head.size();
    // Reuses the head buffer for the tensor's header: dimension count, name length, type, the
    // dimensions, then the name. For base, encoder.ln_post.weight has a 38-byte header (16 bytes
    // of integers and a 22-byte name) followed by 512 × 4 = 2,048 bytes of data that is skipped,
    // not written.
    const auto tensor = [&](const QString &name, std::vector<qint32> dims, qint32 type) {
        head.clear();
        i32(qint32(dims.size()));
        const QByteArray utf8 = name.toUtf8();
        i32(qint32(utf8.size()));
        i32(type);
        qint64 elements = 1;
        for (const qint32 d : dims) {
            i32(d);
            elements *= d;
        }
        head.append(utf8);
        file.seek(offset);
        file.write(head);
        // Type 0 counts as four bytes per element and any other type as two.
        offset += head.size() + elements * (type == f32 ? 4 : 2);
    };
    // The cross attention is added only for decoder blocks. Each attention part has four
    // projections, and only "key" gets no bias.
    const auto block = [&](const QString &prefix, bool cross) {
        QStringList parts{QStringLiteral("attn")};
        if (cross)
            parts << QStringLiteral("cross_attn");
        for (const QString &part : parts) {
            tensor(prefix + part + QStringLiteral("_ln.weight"), {s}, f32);
            tensor(prefix + part + QStringLiteral("_ln.bias"), {s}, f32);
            for (const char *projection : {"query", "key", "value", "out"}) {
                const QString base = prefix + part + QLatin1Char('.') + QLatin1String(projection);
                tensor(base + QStringLiteral(".weight"), {s, s}, matrix);
                if (qstrcmp(projection, "key") != 0)
                    tensor(base + QStringLiteral(".bias"), {s}, f32);
            }
        }
        tensor(prefix + QStringLiteral("mlp_ln.weight"), {s}, f32);
        tensor(prefix + QStringLiteral("mlp_ln.bias"), {s}, f32);
        // For base this is 512 × 2,048 two-byte elements, 2 MiB left as a hole.
        tensor(prefix + QStringLiteral("mlp.0.weight"), {s, 4 * s}, matrix);
        tensor(prefix + QStringLiteral("mlp.0.bias"), {4 * s}, f32);
        tensor(prefix + QStringLiteral("mlp.2.weight"), {4 * s, s}, matrix);
        tensor(prefix + QStringLiteral("mlp.2.bias"), {s}, f32);
    };
    tensor(QStringLiteral("encoder.positional_embedding"), {s, shape.audioContext}, f32);
    tensor(QStringLiteral("encoder.conv1.weight"), {3, shape.mels, s}, matrix);
    tensor(QStringLiteral("encoder.conv1.bias"), {1, s}, f32);
    tensor(QStringLiteral("encoder.conv2.weight"), {3, s, s}, matrix);
    tensor(QStringLiteral("encoder.conv2.bias"), {1, s}, f32);
    for (qint32 layer = 0; layer < shape.audioLayers; ++layer)
        block(QStringLiteral("encoder.blocks.%1.").arg(layer), false);
    tensor(QStringLiteral("encoder.ln_post.weight"), {s}, f32);
    tensor(QStringLiteral("encoder.ln_post.bias"), {s}, f32);
    tensor(QStringLiteral("decoder.positional_embedding"), {s, shape.textContext}, f32);
    tensor(QStringLiteral("decoder.token_embedding.weight"), {s, shape.vocab}, matrix);
    for (qint32 layer = 0; layer < shape.textLayers; ++layer)
        block(QStringLiteral("decoder.blocks.%1.").arg(layer), true);
    tensor(QStringLiteral("decoder.ln.weight"), {s}, f32);
    tensor(QStringLiteral("decoder.ln.bias"), {s}, f32);
    // Extends the file past the last tensor's skipped data. Without this the file would end at the
    // last header written.
    if (!file.resize(offset))
        return -1;
    return offset;
}

} // namespace velnote::test
