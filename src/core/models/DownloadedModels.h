#pragma once

#include "core/models/ModelsSettingsViewModel.h"

#include <QList>

#include <optional>

namespace velnote
{

// A model that can be chosen for a run, with its file.
struct DownloadedModel {
    ModelInfo info;
    QString url;
    bool operator==(const DownloadedModel &) const = default;
};

// The models whose state is downloaded, in catalogue order. Computed from the
// current states on every call.
QList<DownloadedModel> downloadedModels(const ModelsSettingsViewModel &viewModel);

// The file and the name of the chosen model; none when nothing is chosen or
// the chosen model is not (or no longer) downloaded. Ids match exactly.
std::optional<QString> selectedModelURL(const ModelsSettingsViewModel &viewModel,
                                        const std::optional<QString> &selectedModelID);
std::optional<QString> selectedModelName(const ModelsSettingsViewModel &viewModel,
                                         const std::optional<QString> &selectedModelID);

} // namespace velnote
