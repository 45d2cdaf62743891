#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace velnote
{

class ModelsSettingsViewModel;

// One screen's choice among the downloaded models: the picker's rows, the
// chosen id and the file and name a run takes from it.
class ModelChoice : public QObject
{
    Q_OBJECT
public:
    struct Row {
        QString id;
        QString name;
        QString file;
    };
    using Source = std::function<QList<Row>()>;

    // Reads `models` and follows its changes, once they are applied (so a
    // deleted choice moves on, a first download is chosen).
    explicit ModelChoice(ModelsSettingsViewModel &models, QObject *parent = nullptr);
    // Reads `source`; call modelsChanged() when what it gives changes.
    explicit ModelChoice(Source source, QObject *parent = nullptr);

    QList<Row> downloadedModels() const { return m_source(); }
    const std::optional<QString> &selectedModelID() const { return m_selectedModelID; }
    void setSelectedModelID(const std::optional<QString> &id);
    std::optional<QString> selectedModelURL() const;
    std::optional<QString> selectedModelName() const;

    // Keeps the choice on a downloaded model: unchanged when still there,
    // else the first one, none when there is none.
    void ensureModelSelection();
    // The models' states have changed (after the change is applied).
    void modelsChanged();
    // Re-reads which model files are present, then checks the choice.
    void refreshStatuses();

signals:
    void changed();

private:
    std::optional<Row> selectedRow() const;

    Source m_source;
    std::function<void()> m_refresh;
    std::optional<QString> m_selectedModelID;
};

} // namespace velnote
