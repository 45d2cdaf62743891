/*
 * Builds one column of controls for a transcription run: a model picker (or a hint when no model
 * is downloaded), a language picker, the Transcribe button, a status line, an error display and a
 * progress row with Stop. Picker choices are written to ModelChoice and RunControls, and those
 * objects' change signals call refreshModels and refresh, which set every widget again from their
 * state. While a refresh sets a picker's index, m_updatingPickers is true, so the picker handlers
 * do not write that choice back. The constructor ends by calling both refreshes, so the section
 * starts in step with the current run and model choice.
 */
#include "gui/screens/TranscriptionSection.h"

#include "core/StandardFolders.h"
#include "core/TranscriptionRun.h"
#include "core/models/ModelsSettingsViewModel.h"
#include "desktop/TextStyles.h"
#include "gui/screens/BusyButton.h"
#include "gui/screens/ErrorDisplay.h"
#include "gui/screens/LanguageOptions.h"
#include "gui/screens/ModelChoice.h"
#include "gui/screens/ProgressTrack.h"
#include "gui/screens/TranscriptionSectionLogic.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velnote
{

namespace
{

// Every label made here wraps words; with secondary set, it also takes the secondary text style.
QLabel *makeLabel(const QString &text, const QFont &font, QWidget *parent, bool secondary = false)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(true);
    if (secondary)
        TextStyles::setSecondary(label);
    return label;
}

// Zero margins let nested stacks line up with the edges of the layout that holds them, so only the
// spacing between items separates them.
QVBoxLayout *stack(int spacing)
{
    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

TranscriptionSection::TranscriptionSection(RunControls *run, ModelChoice *models, ErrorStyle errorStyle,
                                           QWidget *parent)
    : QWidget(parent), m_run(run), m_models(models)
{
    // Sections are 16 apart in this outer stack; inside a section, items are 8 apart.
    auto *layout = stack(16);
    setLayout(layout);

    // Model section.
    auto *modelSection = stack(8);
    modelSection->addWidget(makeLabel(QStringLiteral("Model"), TextStyles::headline(), this));
    // The picker and its footnote share one box, so refreshModels can hide both at once and show
    // m_noModels in their place when the downloaded list is empty.
    m_modelPickerBox = new QWidget(this);
    auto *pickerStack = stack(8);
    m_modelPickerBox->setLayout(pickerStack);
    m_modelPicker = new QComboBox(m_modelPickerBox);
    m_modelPicker->setObjectName(QStringLiteral("modelPicker"));
    m_modelPicker->setAccessibleName(QStringLiteral("Model"));
    m_modelPicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The pickers keep the width of their longest row: in a small window the
    // screen scrolls rather than cut them short.
    m_modelPicker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    pickerStack->addWidget(m_modelPicker, 0, Qt::AlignLeft);
    pickerStack->addWidget(makeLabel(QStringLiteral("Need another model? Open Models Settings to download it."),
                                     TextStyles::footnote(), m_modelPickerBox, true));
    modelSection->addWidget(m_modelPickerBox);
    // The folder path is read once, here, so the hint keeps the path it had when the section was
    // built.
    m_noModels =
        makeLabel(QStringLiteral("No models downloaded. Visit Models Settings to download a model into ") +
                      StandardFolders::shownPath(ModelsSettingsViewModel::userModelsFolder()) + QStringLiteral("."),
                  TextStyles::subheadline(), this, true);
    m_noModels->setObjectName(QStringLiteral("noModelsHint"));
    modelSection->addWidget(m_noModels);
    layout->addLayout(modelSection);

    // Language section.
    auto *languageSection = stack(8);
    languageSection->addWidget(makeLabel(QStringLiteral("Language"), TextStyles::headline(), this));
    m_languagePicker = new QComboBox(this);
    m_languagePicker->setObjectName(QStringLiteral("languagePicker"));
    m_languagePicker->setAccessibleName(QStringLiteral("Language"));
    // Each item carries the option's code as its data; refresh finds the item to select by
    // matching this data against the run state's language.
    for (const LanguageOption &option : languageOptions())
        m_languagePicker->addItem(option.rowText(), option.code);
    m_languagePicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_languagePicker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    languageSection->addWidget(m_languagePicker, 0, Qt::AlignLeft);
    languageSection->addWidget(
        makeLabel(QStringLiteral("Default is auto-detect. Pick a code to force transcription language."),
                  TextStyles::footnote(), this, true));
    layout->addLayout(languageSection);

    // Transcribe, with a spinner inside it while a run is under way.
    m_transcribe = new BusyButton(QStringLiteral("Transcribe"), this);
    m_transcribe->setObjectName(QStringLiteral("transcribeButton"));
    m_transcribe->setDefault(true);
    // The screen's main action, drawn as Record is.
    TextStyles::setProminent(m_transcribe, TextStyles::accent());
    layout->addWidget(m_transcribe, 0, Qt::AlignLeft);

    // The text starts empty; refresh sets it and decides whether it shows.
    m_status = makeLabel(QString(), TextStyles::subheadline(), this);
    m_status->setObjectName(QStringLiteral("statusLine"));
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    TextStyles::setTextColor(m_status, TextStyles::orange());
    layout->addWidget(m_status);

    m_errorDisplay = new ErrorDisplay(errorStyle, QStringLiteral("errorText"), this);
    layout->addWidget(m_errorDisplay);

    // Progress with Stop.
    m_progressSection = new QWidget(this);
    m_progressSection->setObjectName(QStringLiteral("progressSection"));
    auto *progressLayout = stack(6);
    m_progressSection->setLayout(progressLayout);
    m_progressBar = new ProgressTrack(m_progressSection);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    progressLayout->addWidget(m_progressBar);
    // Hidden until a caption callback returns a value; refresh shows and hides it from then on.
    m_caption = makeLabel(QString(), TextStyles::footnote(), m_progressSection, true);
    m_caption->setObjectName(QStringLiteral("currentFileCaption"));
    m_caption->hide();
    progressLayout->addWidget(m_caption);
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    m_progressText = makeLabel(QString(), TextStyles::footnote(), m_progressSection, true);
    m_progressText->setObjectName(QStringLiteral("progressText"));
    m_etaText = makeLabel(QString(), TextStyles::footnote(), m_progressSection, true);
    m_etaText->setObjectName(QStringLiteral("etaText"));
    m_stop = new QPushButton(QStringLiteral("Stop"), m_progressSection);
    m_stop->setObjectName(QStringLiteral("stopButton"));
    TextStyles::setTextColor(m_stop, TextStyles::red());
    row->addWidget(m_progressText);
    row->addWidget(m_etaText);
    // The stretch pushes Stop to the right edge, away from the progress and time texts.
    row->addStretch();
    row->addWidget(m_stop);
    progressLayout->addLayout(row);
    layout->addWidget(m_progressSection);

    // The section starts no run itself; the click only raises the signal for the screen to handle.
    connect(m_transcribe, &QPushButton::clicked, this, &TranscriptionSection::transcribeRequested);
    connect(m_stop, &QPushButton::clicked, run, &RunControls::stopTranscription);
    // An index of -1 (a cleared picker, or a selection that findData did not match) is ignored, so
    // the stored model choice is not wiped by a picker that merely shows nothing.
    connect(m_modelPicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_updatingPickers && index >= 0)
            m_models->setSelectedModelID(m_modelPicker->itemData(index).toString());
    });
    connect(m_languagePicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_updatingPickers && index >= 0)
            m_run->setLanguage(m_languagePicker->itemData(index).toString());
    });
    connect(run, &RunControls::stateChanged, this, &TranscriptionSection::refresh);
    connect(models, &ModelChoice::changed, this, &TranscriptionSection::refreshModels);
    refreshModels();
    refresh();
}

// Only the screen sets this; refresh changes the button's text and busy state but never whether it
// is enabled.
void TranscriptionSection::setTranscribeEnabled(bool enabled)
{
    m_transcribe->setEnabled(enabled);
}

// An empty title makes refresh fall back to the standard label; a non-empty one is shown only
// while no run is under way.
void TranscriptionSection::setTranscribeTitle(const QString &title)
{
    m_transcribeTitle = title;
    refresh();
}

// The callback is called again on every refresh; a missing callback or a nullopt result hides the
// caption.
void TranscriptionSection::setProgressCaption(std::function<std::optional<QString>()> caption)
{
    m_progressCaption = std::move(caption);
    refresh();
}

void TranscriptionSection::copyError()
{
    m_errorDisplay->copyError();
}

// Nothing sets the flag back to true, so from here on refresh passes nullopt to the error display
// on every call.
void TranscriptionSection::leaveErrorToScreen()
{
    m_showsError = false;
    refresh();
}

// The picker is rebuilt only when the downloaded rows differ from its items in count, order, id or
// name. For example, items [a, b] against rows [a, b] keep the picker as it is, and the selection
// is then set without clearing first.
void TranscriptionSection::refreshModels()
{
    const QList<ModelChoice::Row> rows = m_models->downloadedModels();
    m_updatingPickers = true;
    bool same = m_modelPicker->count() == rows.size();
    for (int i = 0; same && i < rows.size(); ++i)
        same = m_modelPicker->itemData(i).toString() == rows[i].id && m_modelPicker->itemText(i) == rows[i].name;
    if (!same) {
        m_modelPicker->clear();
        for (const ModelChoice::Row &row : rows)
            m_modelPicker->addItem(row.name, row.id);
    }
    const auto &selected = m_models->selectedModelID();
    // Without a selected id, or with an id that is not downloaded, findData gives -1 and the
    // picker shows no item; the guard in the change handler keeps that from reaching the model
    // choice.
    m_modelPicker->setCurrentIndex(selected ? m_modelPicker->findData(*selected) : -1);
    m_updatingPickers = false;
    m_modelPickerBox->setVisible(!rows.isEmpty());
    m_noModels->setVisible(rows.isEmpty());
}

void TranscriptionSection::refresh()
{
    namespace Logic = TranscriptionSectionLogic;
    const TranscriptionRunState &state = m_run->runState();

    m_updatingPickers = true;
    // A language that no option's code matches gives -1, and the picker then shows no item instead
    // of a wrong one.
    const int language = m_languagePicker->findData(state.language);
    m_languagePicker->setCurrentIndex(language);
    m_updatingPickers = false;

    // While transcribing, the logic's label always wins. When idle with a title set, the title
    // shows; for example, an idle run with the title "Transcribe All" shows "Transcribe All".
    m_transcribe->setText(state.isTranscribing || m_transcribeTitle.isEmpty() ? Logic::transcribeLabel(state)
                                                                              : m_transcribeTitle);
    // The optional caption both sets the text and decides visibility, so an empty string that is
    // present still shows an empty caption line.
    const std::optional<QString> caption = m_progressCaption ? m_progressCaption() : std::nullopt;
    m_caption->setText(caption.value_or(QString()));
    m_caption->setVisible(caption.has_value());
    m_transcribe->setBusy(state.isTranscribing);

    m_status->setText(state.status);
    // A status shows when the run is idle, or when it is running without a progress fraction.
    m_status->setVisible(Logic::statusLineVisible(state));
    // After a run the status line takes the progress row's place in its
    // room, while the run's output stays: the output's Export and Copy,
    // below, do not move under the pointer as the run ends.
    const bool hasOutput = !state.rawOutput.isEmpty() || !state.transcript.isEmpty();
    // While a run is under way, or when there is no output, the minimum height is 0.
    m_status->setMinimumHeight(!state.isTranscribing && hasOutput ? m_progressSection->sizeHint().height() : 0);

    // Passing nullopt clears the display even when the run still holds an error.
    m_errorDisplay->setError(m_showsError ? state.error : std::nullopt);

    m_progressSection->setVisible(Logic::progressSectionVisible(state));
    m_progressBar->setFraction(state.progress);
    // The fraction is cut toward zero: 0.456 gives "Progress: 45%"; without a fraction the text is
    // empty and also hidden.
    m_progressText->setText(Logic::progressText(state.progress));
    m_progressText->setVisible(state.progress.has_value());
    // An empty ETA reads "Estimating…" until the run provides one.
    m_etaText->setText(Logic::etaDisplay(state.etaText));
    // Stop is disabled once a stop is in progress, so a second press cannot be sent.
    m_stop->setEnabled(Logic::stopEnabled(state));
}

} // namespace velnote
