/*
 * Keeps one screen's chosen model id on a downloaded model. The rows come from a Source function
 * that is called afresh on each query. The models-backed constructor builds that function from
 * downloadedModels(), and can also re-read statuses and follow statusMapChanged. The URL and name
 * are looked up through selectedRow(), so an id no longer among the rows gives neither.
 */
#include "gui/screens/ModelChoice.h"

#include "core/models/DownloadedModels.h"

namespace velnote
{

ModelChoice::ModelChoice(ModelsSettingsViewModel &models, QObject *parent)
    : ModelChoice(Source([&models] {
                      QList<Row> rows;
                      for (const DownloadedModel &model : velnote::downloadedModels(models))
                          rows.append(Row{model.info.id, model.info.name, model.url});
                      return rows;
                  }),
                  parent)
{
    // Only this constructor sets m_refresh; with a bare Source, refreshStatuses() just rechecks
    // the choice.
    m_refresh = [&models] { models.refreshStatuses(); };
    connect(&models, &ModelsSettingsViewModel::statusMapChanged, this, &ModelChoice::modelsChanged);
}

ModelChoice::ModelChoice(Source source, QObject *parent) : QObject(parent), m_source(std::move(source)) {}

void ModelChoice::setSelectedModelID(const std::optional<QString> &id)
{
    if (m_selectedModelID == id)
        return;
    m_selectedModelID = id;
    emit changed();
}

std::optional<ModelChoice::Row> ModelChoice::selectedRow() const
{
    if (!m_selectedModelID)
        return std::nullopt;
    // The rows are read anew on every lookup; with duplicate ids, the first one wins.
    for (const Row &row : downloadedModels()) {
        if (row.id == *m_selectedModelID)
            return row;
    }
    return std::nullopt;
}

std::optional<QString> ModelChoice::selectedModelURL() const
{
    const auto row = selectedRow();
    return row ? std::optional<QString>(row->file) : std::nullopt;
}

std::optional<QString> ModelChoice::selectedModelName() const
{
    const auto row = selectedRow();
    return row ? std::optional<QString>(row->name) : std::nullopt;
}

void ModelChoice::ensureModelSelection()
{
    const QList<Row> models = downloadedModels();
    if (models.isEmpty()) {
        setSelectedModelID(std::nullopt);
        return;
    }
    if (selectedRow())
        return;
    // For example, with rows a and b and a deleted choice c, the choice becomes a.
    setSelectedModelID(models.first().id);
}

void ModelChoice::refreshStatuses()
{
    if (m_refresh)
        m_refresh();
    ensureModelSelection();
}

void ModelChoice::modelsChanged()
{
    const auto before = m_selectedModelID;
    ensureModelSelection();
    // The rows may have changed even when the choice did not.
    if (before == m_selectedModelID)
        emit changed();
}

} // namespace velnote
