#pragma once

#include <QString>

#include <optional>

namespace velnote
{

// Whether a ggml speech model file is whole, without loading its weights: the
// magic, the hyper-parameters, the mel filters and the vocabulary are read,
// then each tensor's header, and its data is stepped over by the size that its
// type and shape give. A whole file ends exactly after the last tensor's data;
// a file cut anywhere (or with bytes after the end) is not whole. Reads only a
// few hundred kilobytes of a model of any size.
//
// Gives why the file is not a whole model, or none when it is.
std::optional<QString> checkModelFile(const QString &path);

} // namespace velnote
