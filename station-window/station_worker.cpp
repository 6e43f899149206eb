// station_worker.cpp - see station_worker.h.
#include "station-window/station_worker.h"

#include <csignal>
#include <utility>

#include "protocol/DownloadShape.h"

namespace drovik::stationwindow {

namespace {

using station::Phase;
using station::PositionState;
using station::UnitEventKind;

// Whether the module programs block state.block now. The progress reports
// count the image frames the module confirmed, so nFrames frames are in; when the last of them closes the block going out, the block's PROG
// line has gone and its pause runs until the block is reported programmed.
bool Programming(const PositionState& state, const DownloadShape& shape, int nFrames) {
    if (state.phase != Phase::Block || state.block < 1 || nFrames <= 0) return false;
    const int nBlock = state.block - 1;
    if (BlockOfImageFrame(shape, nFrames - 1) != nBlock) return false;
    return nFrames >= shape.imageFrames || BlockOfImageFrame(shape, nFrames) != nBlock;
}

// The run's observer: copies what the run reports, on the run's thread, and
// hands it over.
class HandOver : public station::StationObserver {
public:
    HandOver(std::function<void(StationUpdate)> hand, const DownloadShape& shape)
        : m_Hand(std::move(hand)), m_Shape(shape) {}

    void Attach(const station::StationRun& run) {
        m_pRun = &run;
        m_Frames.assign(run.Positions().size(), 0);
    }

    void PositionEvent(int nPlace, const station::UnitEvent& event) override {
        if (event.kind == UnitEventKind::Trace) return;
        int& nFrames = m_Frames[static_cast<std::size_t>(nPlace)];
        if (event.kind == UnitEventKind::Began) nFrames = 0;
        if (event.kind == UnitEventKind::Progress) nFrames += event.nFrames;
        StationUpdate update;
        update.kind = UpdateKind::PositionEvent;
        update.nPlace = nPlace;
        update.eventKind = event.kind;
        update.position = Copy(nPlace);
        m_Hand(std::move(update));
    }

    void UnitEnded(int nPlace, const station::UnitOutcome& outcome) override {
        StationUpdate update;
        update.kind = UpdateKind::UnitEnded;
        update.nPlace = nPlace;
        update.position = Copy(nPlace);
        update.outcome = outcome;
        m_Hand(std::move(update));
    }

    void Note(const std::string& text) override {
        StationUpdate update;
        update.kind = UpdateKind::Note;
        update.note = text;
        m_Hand(std::move(update));
    }

    void Tick() override {
        StationUpdate update;
        update.kind = UpdateKind::Tick;
        for (std::size_t i = 0; i < m_Frames.size(); ++i)
            update.positions.push_back(Copy(static_cast<int>(i)));
        m_Hand(std::move(update));
    }

private:
    PositionCopy Copy(int nPlace) const {
        PositionCopy copy;
        copy.state = m_pRun->Positions()[static_cast<std::size_t>(nPlace)];
        copy.programming = Programming(copy.state, m_Shape, m_Frames[static_cast<std::size_t>(nPlace)]);
        return copy;
    }

    std::function<void(StationUpdate)> m_Hand;
    const DownloadShape& m_Shape;
    const station::StationRun* m_pRun = nullptr;
    std::vector<int> m_Frames;  // image frames confirmed in each position's unit
};

}  // namespace

StationWorker::StationWorker(std::function<void()> wake) : m_Wake(std::move(wake)) {}

StationWorker::~StationWorker() {
    if (!m_Thread.joinable()) return;
    Stop();
    m_Thread.join();
}

bool StationWorker::Start(station::StationSettings settings, std::shared_ptr<const station::Image> image,
                          DWORD dwTickMs) {
    if (m_Thread.joinable()) return false;
    m_pStop = std::make_unique<station::StopSource>();
    m_PendingStops.clear();
    m_Thread = std::thread(&StationWorker::Work, this, std::move(settings), std::move(image), dwTickMs);
    return true;
}

void StationWorker::Stop() {
    // The window's Stop is the operator's Ctrl-C.
    if (m_pStop) m_pStop->Request(SIGINT);
}

void StationWorker::StopPosition(int nPlace) {
    std::lock_guard<std::mutex> lock(m_RunLock);
    if (m_pRun != nullptr) {
        m_pRun->StopPosition(nPlace);
    } else if (m_Thread.joinable()) {
        m_PendingStops.push_back(nPlace);
    }
}

void StationWorker::Finish() {
    if (m_Thread.joinable()) m_Thread.join();
}

void StationWorker::Hand(StationUpdate update) {
    if (m_Updates.Add(std::move(update))) m_Wake();
}

void StationWorker::Work(station::StationSettings settings, std::shared_ptr<const station::Image> image,
                         DWORD dwTickMs) {
    int nExitCode = 0;
    {
        HandOver observer([this](StationUpdate update) { Hand(std::move(update)); }, image->shape);
        station::StationRun run(std::move(settings), observer);
        observer.Attach(run);
        {
            std::lock_guard<std::mutex> lock(m_RunLock);
            m_pRun = &run;
            for (int nPlace : m_PendingStops) run.StopPosition(nPlace);
            m_PendingStops.clear();
        }
        nExitCode = run.Run(*m_pStop, dwTickMs);
        std::lock_guard<std::mutex> lock(m_RunLock);
        m_pRun = nullptr;
    }
    StationUpdate ended;
    ended.kind = UpdateKind::RunEnded;
    ended.nExitCode = nExitCode;
    Hand(std::move(ended));
}

}  // namespace drovik::stationwindow
