#pragma once

#include "core/models/ModelsSettingsViewModel.h"
#include "gui/ScreenLifecycle.h"

#include <QHash>
#include <QWidget>

namespace velnote
{

class ModelRowView;

// The models screen: the catalogue with each model's state and the one
// action that fits it. Everything shown comes from the view model and is
// redrawn when a model's state changes.
class ModelsSettingsView : public QWidget, public ScreenLifecycle {
    Q_OBJECT
public:
    ModelsSettingsView(ModelsSettingsViewModel *viewModel, QString recommendedModelID, QWidget *parent = nullptr);

    void handleAppear() override;

private:
    ModelsSettingsViewModel *m_viewModel;
    const QString m_recommendedModelID;
    QHash<QString, ModelRowView *> m_rows;
};

} // namespace velnote
