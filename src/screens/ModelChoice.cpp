/*
 * Keeps a chosen model ID and checks it against the rows from downloadedModels() on every query,
 * so an ID whose row has left the list reads as no selection while the ID is still stored.
 * ensureModelSelection keeps a listed ID, else takes the first row, else clears the choice.
 * changed fires whenever the ID changes, and modelsChanged makes it fire once even when the ID
 * stays.
 */
#include "screens/ModelChoice.h"

namespace velnote {

ModelChoice::ModelChoice(QObject *parent) : ModelChoice(Source([] { return QList<Row>{}; }), parent) {}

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
    // The lookup runs over the current rows each time, so the result follows the latest list
    // without any cached row.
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
    // A stored ID that still names a row is kept, even when it is not the first.
    if (selectedRow())
        return;
    setSelectedModelID(models.first().id);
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
