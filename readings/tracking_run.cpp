/*
 * Solves a list of pictures in order and writes a drift table line for each one solved. Both ways
 * of looping end in readPicture, which runs on the calling thread and alone advances the count,
 * hint, reference, table and series. Only the preparation of the next picture runs on a second
 * thread, and it touches none of that state.
 */
#include "readings/tracking_run.h"

#include "platform/clock.h"
#include "solve/star_list.h"

#include <future>

TrackingRun::TrackingRun(Solver& solver, const SolveOptions& options, bool refine, bool jnow,
                         std::vector<std::string> pictures, const std::string& tablePath,
                         bool skipUndated)
    : solver_(solver), options_(options), refine_(refine), jnow_(jnow), skipUndated_(skipUndated),
      pictures_(std::move(pictures)), series_(jnow), readAhead_(readAheadPossible()) {
    // Must come before the table is created, which could otherwise overwrite a picture.
    refuseOverwritingInputs(tablePath, pictures_);
    table_ = std::make_unique<TDriftFile>(tablePath);
    table_->writeLine(driftHeader());
}

bool TrackingRun::readAheadPossible() const {
    return !options_.classic && starListAvailable();
}

void TrackingRun::readAll(const std::function<bool()>& stop,
                          const std::function<void(const Step&)>& onStep, TStrings* memo) {
    if (readAhead_)
        readWithNextReady(stop, onStep, memo);
    else
        readOneByOne(stop, onStep, memo);
}

void TrackingRun::readOneByOne(const std::function<bool()>& stop,
                               const std::function<void(const Step&)>& onStep, TStrings* memo) {
    // Starts at read_, so another call after a stop goes on with the first picture not yet read.
    for (std::size_t i = read_; i < pictures_.size(); ++i) {
        if (stop && stop()) return;
        const SolverSetup setup = solver_.setup();
        const Step step = readPicture(i, memo, nullptr, setup);
        if (onStep) onStep(step);
    }
}

namespace {

// Two working folders inside the run's own, taken in turn: the picture being
// read keeps its files while the next one is staged beside them.
std::string turnFolder(const std::string& runFolder, std::size_t index) {
    // Neighbours differ in index % 2: picture 4 uses "series-0" while 5 is staged in "series-1".
    return runFolder + platform::PATHSEP + "series-" + std::to_string(index % 2);
}

} // namespace

void TrackingRun::readWithNextReady(const std::function<bool()>& stop,
                                    const std::function<void(const Step&)>& onStep,
                                    TStrings* memo) {
    const SolverSetup runSetup = solver_.setup();
    // The preparation reads only the picture: no hint, whatever the options carry.
    SolveOptions preparing = options_;
    preparing.hint.reset();
    auto prepare = [&](std::size_t i) {
        // `i` is copied because the loop moves on while the task runs; the rest is captured by
        // reference and outlives the future declared below.
        return std::async(std::launch::async, [&, i] {
            return preparePicture(turnFolder(runSetup.workFolder, i), pictures_[i], preparing);
        });
    };
    // Waited for (and dropped) however the loop ends: its folder is the run's.
    std::future<PreparedPicture> next;
    for (std::size_t i = read_; i < pictures_.size(); ++i) {
        if (stop && stop()) return;
        // get() waits for the preparation, rethrows its error in that picture's own turn, and
        // leaves `next` empty.
        PreparedPicture current = next.valid() ? next.get()
                                               : preparePicture(turnFolder(runSetup.workFolder, i),
                                                                pictures_[i], preparing);
        // Picture i + 1 reuses the folder of i - 1, whose reading has ended by now. Starting it
        // any earlier would overwrite files still in use.
        if (i + 1 < pictures_.size()) next = prepare(i + 1);
        SolverSetup setup = runSetup;
        setup.workFolder = current.workFolder;
        const Step step = readPicture(i, memo, &current, setup);
        if (onStep) onStep(step);
    }
}

TrackingRun::Step TrackingRun::readPicture(std::size_t index, TStrings* memo,
                                           PreparedPicture* prepared, const SolverSetup& setup) {
    Step step;
    step.index = index;
    step.picture = pictures_[index];
    const double now = platform::nowLocal();
    const std::string& exiftool = solver_.workspace().programFolder;
    // Taken afresh for each picture, since the previous one may have changed the hint and the
    // parity.
    const SolveOptions options = solver_.nextOptions(options_);
    try {
        step.outcome = prepared
                           ? readTrackingPicture(setup, *prepared, options, refine_, jnow_, now,
                                                 exiftool, memo, step.tracked, &step.solved)
                           : readTrackingPicture(setup, step.picture, options, refine_, jnow_, now,
                                                 exiftool, memo, step.tracked, &step.solved);
    } catch (const ExifError& e) {
        // Said of the user's picture, never of its working copy.
        std::string why = e.what();
        const std::string& copy = step.solved.staged;
        for (auto at = why.find(copy); !copy.empty() && at != std::string::npos;
             at = why.find(copy, at + step.picture.size()))
            why.replace(at, copy.size(), step.picture);
        // Thrown before read_ moves, so this picture still counts as unread.
        if (!skipUndated_) throw ExifError(why);
        read_ = index + 1;
        step.outcome = SolveOutcome{SolveStatus::NotSolved, why, ""};
        return step;
    }
    // Counts unsolved pictures too, so read() can exceed lines().
    read_ = index + 1;
    if (!step.outcome.solved()) return step;
    solver_.keepParity(step.solved);
    // The next picture of a tracking series points nearly the same way.
    options_.hint = hintForTracking(step.solved.field);
    // The first solved picture becomes the reference, so its own line is measured against itself.
    if (!reference_) reference_ = step.tracked;
    table_->writeLine(driftLine(step.tracked, *reference_));
    // Counted only once writeLine has returned without throwing.
    ++lines_;
    series_.add(step.tracked);
    return step;
}

void TrackingRun::close() {
    if (table_) table_->close();
}
