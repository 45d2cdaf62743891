/*
 * Lists the catalogue models whose status is downloaded, each paired with its file path, and finds
 * the chosen model among them by id. Both lookups go through findSelected, which rebuilds the list
 * from the view model's current states on every call, so a model no longer downloaded is simply
 * not found.
 */
#include "core/models/DownloadedModels.h"

namespace velnote
{

namespace
{

std::optional<DownloadedModel> findSelected(const ModelsSettingsViewModel &viewModel,
                                            const std::optional<QString> &selectedModelID)
{
    // No chosen id means no model, without scanning the catalogue.
    if (!selectedModelID)
        return std::nullopt;
    // The first downloaded model with an exactly equal id wins.
    for (const DownloadedModel &model : downloadedModels(viewModel))
        if (model.info.id == *selectedModelID)
            return model;
    return std::nullopt;
}

} // namespace

QList<DownloadedModel> downloadedModels(const ModelsSettingsViewModel &viewModel)
{
    QList<DownloadedModel> models;
    for (const ModelInfo &info : viewModel.availableModels()) {
        const ModelStatus status = viewModel.status(info);
        if (status.is(ModelStatus::Kind::downloaded))
            models.append(DownloadedModel{info, status.file()});
    }
    return models;
}

std::optional<QString> selectedModelURL(const ModelsSettingsViewModel &viewModel,
                                        const std::optional<QString> &selectedModelID)
{
    const std::optional<DownloadedModel> model = findSelected(viewModel, selectedModelID);
    return model ? std::optional<QString>(model->url) : std::nullopt;
}

std::optional<QString> selectedModelName(const ModelsSettingsViewModel &viewModel,
                                         const std::optional<QString> &selectedModelID)
{
    const std::optional<DownloadedModel> model = findSelected(viewModel, selectedModelID);
    return model ? std::optional<QString>(model->info.name) : std::nullopt;
}

} // namespace velnote
