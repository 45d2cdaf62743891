/*
 * Builds the screen for transcribing one audio or video file: a drop zone with a picker, the model
 * and Transcribe section, and a RunOutputArea over a single TranscriptionRun. A picked or dropped
 * file resets the run. refresh() then re-derives the enabled controls and the file labels from the
 * run state, the selection and the model choice. WindowPlayback plays the selected file, or the
 * run's converted file when nothing is selected. A finished run goes to saveToHistory together
 * with what the output area shows.
 */
#include "gui/screens/TranscriptFromFileView.h"

#include "core/AudioPreparation.h"
#include "core/HistorySaving.h"
#include "core/viewer/TranscriptWindowModel.h"
#include "desktop/OpenFileDialog.h"
#include "desktop/TextStyles.h"
#include "gui/ScreenServices.h"
#include "gui/screens/FileBox.h"
#include "gui/screens/FileDrop.h"
#include "gui/screens/ModelChoice.h"
#include "gui/screens/TranscriptionSection.h"
#include "gui/viewer/TranscriptWindowHost.h"
#include "gui/viewer/WindowPlayback.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velnote
{

TranscriptFromFileView::TranscriptFromFileView(Services services, QWidget *parent)
    : QWidget(parent), m_services(std::move(services))
{
    setObjectName(QStringLiteral("transcriptFromFileView"));
    // Every listed service must be given, except that a ready ModelChoice may stand in for the
    // view model it would otherwise be built from.
    requireServices(m_services.backend && m_services.converter && m_services.openDialog && m_services.saveDialog &&
                        (m_services.models || m_services.modelsViewModel) && m_services.saveToHistory &&
                        m_services.makePlayer && m_services.clock,
                    "TranscriptFromFileView");
    m_models = m_services.models ? m_services.models : new ModelChoice(*m_services.modelsViewModel, this);
    // A ModelChoice passed in is re-parented too, so the screen owns it either way.
    m_models->setParent(this);
    m_run = new TranscriptionRun(RunPolicy::file(), m_services.backend, this);
    m_run->setClock(m_services.clock);
    // build() has to run before WindowPlayback is made, because transcriptWindowModel() reads
    // m_outputArea, which build creates.
    build();
    WindowPlayback::Screen playing;
    playing.media = [this] { return playbackMedia(); };
    playing.segments = [this] { return m_outputArea->windowSegments(); };
    playing.setError = [this](const QString &error) { m_run->setError(error); };
    m_playback = new WindowPlayback(transcriptWindowModel(), std::move(playing), m_services.makePlayer, this);

    connect(m_run, &TranscriptionRun::stateChanged, this, &TranscriptFromFileView::refresh);
    // A second stateChanged handler probes the duration only when tempConvertedURL changes.
    // Repeated state changes during a run return at once. A converted path that becomes empty is
    // recorded without a probe.
    connect(m_run, &TranscriptionRun::stateChanged, this, [this] {
        // A newly converted file is media the screen can play too.
        const std::optional<QString> &converted = m_run->state().tempConvertedURL;
        if (converted == m_probedConvertedFile)
            return;
        m_probedConvertedFile = converted;
        if (converted)
            refreshPlaybackDuration();
    });
    connect(m_models, &ModelChoice::changed, this, &TranscriptFromFileView::refresh);
    // finished delivers the run's snapshot, which is paired with the output area's text at that
    // moment.
    connect(m_run, &TranscriptionRun::finished, this, &TranscriptFromFileView::saveTranscriptToHistory);
    connect(m_section, &TranscriptionSection::transcribeRequested, this, &TranscriptFromFileView::startTranscription);
    connect(m_chooseFile, &QPushButton::clicked, this, &TranscriptFromFileView::chooseFile);
    // Sets the initial enabled state and file labels before any signal arrives.
    refresh();
}

void TranscriptFromFileView::build()
{
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(16);

    auto *title = new QLabel(QStringLiteral("Transcript Audio From File"), this);
    title->setFont(TextStyles::largeTitle());
    layout->addWidget(title);
    auto *subtitle = new QLabel(
        QStringLiteral("Upload an audio file, choose a downloaded model, and generate a transcript using whisper."),
        this);
    subtitle->setWordWrap(true);
    TextStyles::setSecondary(subtitle);
    layout->addWidget(subtitle);

    // File section.
    auto *fileSection = new QVBoxLayout;
    fileSection->setSpacing(8);
    auto *heading = new QLabel(QStringLiteral("Audio File"), this);
    heading->setFont(TextStyles::headline());
    fileSection->addWidget(heading);
    // The drop zone hands the drop's MIME data to handleFileDrop, and the return value says
    // whether the drop was taken.
    m_dropZone = new DropZone([this](const QMimeData &mime) { return handleFileDrop(mime); }, this);
    m_dropZone->setObjectName(QStringLiteral("fileDropZone"));
    auto *row = new QHBoxLayout(m_dropZone);
    row->setContentsMargins(8, 8, 8, 8);
    auto *labels = new QVBoxLayout;
    labels->setSpacing(4);
    m_fileName = new FittedLabel(2, m_dropZone);
    m_fileName->setObjectName(QStringLiteral("selectedFileName"));
    m_filePath = new FittedLabel(1, m_dropZone);
    m_filePath->setObjectName(QStringLiteral("selectedFilePath"));
    m_filePath->setFont(TextStyles::footnote());
    TextStyles::setSecondary(m_filePath);
    auto *hint = new QLabel(QStringLiteral("Drag & drop an audio/video file here or use the picker."), m_dropZone);
    hint->setFont(TextStyles::footnote());
    TextStyles::setSecondary(hint);
    labels->addWidget(m_fileName);
    labels->addWidget(m_filePath);
    labels->addWidget(hint);
    row->addLayout(labels, 1);
    m_chooseFile = new QPushButton(QStringLiteral("Choose File…"), m_dropZone);
    m_chooseFile->setObjectName(QStringLiteral("chooseFileButton"));
    row->addWidget(m_chooseFile);
    fileSection->addWidget(m_dropZone);
    layout->addLayout(fileSection);

    m_section = new TranscriptionSection(m_run, m_models, TranscriptionSection::ErrorStyle::box, this);
    layout->addWidget(m_section);

    RunOutputArea::Screen screen;
    screen.nameSource = [this] { return m_selectedFileURL.value_or(QString()); };
    screen.exportDialog = m_services.saveDialog.get();
    screen.playback.onTogglePlay = [this] { m_playback->toggleWindowPlayback(); };
    screen.playback.onSeek = [this](double seconds) { m_playback->seekWindowPlayback(seconds); };
    // These lambdas dereference m_playback, which is set only after build() returns, so they must
    // not be called during construction.
    screen.showPlayback = [this](TranscriptWindowModel &model) {
        // Playback counts as available whenever a selected or converted file exists.
        model.setIsPlaybackAvailable(playbackMedia().has_value());
        model.setIsPlaying(m_playback->isPlaying());
        model.setCurrentTime(m_playback->playbackCurrentTime());
        model.setPlaybackDuration(m_playback->playbackDuration());
    };
    m_outputArea = new RunOutputArea(m_run, std::move(screen), this);
    layout->addWidget(m_outputArea, 1);
}

void TranscriptFromFileView::handleAppear()
{
    // Statuses are re-read before refresh, so the Transcribe check sees the current model choice.
    m_models->refreshStatuses();
    refresh();
    updateTranscriptWindowModel();
}

void TranscriptFromFileView::refresh()
{
    const TranscriptionRunState &state = m_run->state();
    // Transcribe needs an idle run, a file and a model file. For example, a picked file with no
    // model file chosen leaves the button disabled.
    m_section->setTranscribeEnabled(transcribeEnabled(state.isTranscribing, m_selectedFileURL.has_value(),
                                                      m_models->selectedModelURL().has_value()));
    m_chooseFile->setEnabled(!state.isTranscribing);
    if (m_selectedFileURL) {
        // The static_casts hold because build() creates both labels as FittedLabel.
        static_cast<FittedLabel *>(m_fileName)->setFullText(QFileInfo(*m_selectedFileURL).fileName());
        static_cast<FittedLabel *>(m_filePath)->setFullText(*m_selectedFileURL);
    } else {
        static_cast<FittedLabel *>(m_fileName)->setFullText(QStringLiteral("No file selected"));
    }
    // With no file the path label is hidden and keeps its last text.
    m_filePath->setVisible(m_selectedFileURL.has_value());
}

void TranscriptFromFileView::chooseFile()
{
    const std::optional<QString> file = m_services.openDialog->chooseAudioOrVideoFile(this);
    // Cancelling the dialog leaves the selection and the run unchanged.
    if (file)
        selectDroppedFile(*file);
}

void TranscriptFromFileView::selectDroppedFile(const QString &path)
{
    // Choosing the same path again still resets the run and refreshes. It skips reloading playback
    // and probing the duration.
    const bool changed = m_selectedFileURL != path;
    m_selectedFileURL = path;
    m_run->resetForNewSource();
    refresh();
    if (changed) {
        m_playback->mediaChanged();
        updateTranscriptWindowModel();
        refreshPlaybackDuration();
    }
}

void TranscriptFromFileView::refreshPlaybackDuration()
{
    const std::optional<QString> media = playbackMedia();
    double seconds = 0;
    if (media) {
        // An AudioPreparation for the file screen, over the services' converter, reads the media
        // length.
        const AudioPreparation probe(PreparationScreen::file, nullptr, {}, *m_services.converter);
        seconds = probe.playbackDuration(*media);
    }
    // With no media the duration is set to 0, which playbackDuration() reports as unknown.
    m_playback->setPlaybackDuration(seconds);
}

double TranscriptFromFileView::playbackDuration() const
{
    return m_playback->playbackDuration();
}

std::optional<QString> TranscriptFromFileView::playbackMedia() const
{
    // The selected file takes precedence; the converted file is used only while nothing is
    // selected.
    return m_selectedFileURL ? m_selectedFileURL : m_run->state().tempConvertedURL;
}

void TranscriptFromFileView::updateTranscriptWindowModel()
{
    m_outputArea->updateTranscriptWindowModel();
}

void TranscriptFromFileView::openTranscriptWindow()
{
    transcriptWindowHost()->openTranscriptWindow();
}

void TranscriptFromFileView::startTranscription()
{
    TranscriptionRun::Inputs inputs;
    // The source is passed as it stands. Only transcribeEnabled keeps the button off when there is
    // no file.
    inputs.source = m_selectedFileURL;
    inputs.modelFile = m_models->selectedModelURL();
    inputs.modelName = m_models->selectedModelName().value_or(QString());
    m_run->startTranscription(inputs);
}

void TranscriptFromFileView::saveTranscriptToHistory(const RunSnapshot &snapshot)
{
    // historyOutput is read when the run finishes, so it carries the final shown text and Strip
    // switch.
    if (m_services.saveToHistory)
        m_services.saveToHistory(snapshot, m_outputArea->historyOutput());
}

bool TranscriptFromFileView::handleFileDrop(const QMimeData &mime)
{
    // Only the first fitting item counts; with none the drop is refused.
    const std::optional<FileDropItem> item = fileDropItem(mime);
    if (!item)
        return false;
    // A file item is selected by its path. Dropped data is first written to a file. If writing
    // fails, the selection stays as it was, but the drop still counts as taken.
    if (!item->isData())
        selectDroppedFile(item->file);
    else if (const std::optional<QString> written = writeDroppedData(item->data))
        selectDroppedFile(*written);
    return true;
}

} // namespace velnote
