// A series of tracking pictures read into a drift table: the solve options,
// refine and the J2000/JNow choice are fixed when the run starts, whatever
// the controls do meanwhile; the run owns the table file, the reference
// picture, the hint carried from picture to picture and the drift series.
#pragma once

#include "drift/drift_analysis.h"
#include "drift/drift_table.h"
#include "readings/solver.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TrackingRun {
  public:
    // Refuses a table that is one of the pictures, then creates it and writes
    // its header (throws WriteError).
    // skipUndated: a picture without a shooting time is skipped like one
    // that did not solve; otherwise its error ends the series.
    TrackingRun(Solver& solver, const SolveOptions& options, bool refine, bool jnow,
                std::vector<std::string> pictures, const std::string& tablePath,
                bool skipUndated = false);

    // One picture read: solved or not, and its table line when solved.
    struct Step {
        std::size_t index = 0; // in the series
        std::string picture;
        SolveOutcome outcome{SolveStatus::NotSolved, "", ""};
        SolvedPicture solved;
        TrackedPicture tracked;
    };
    // Reads the pictures in order until each is read or stop() says so;
    // after each picture, onStep. The table keeps every whole line written
    // when an error or a stop ends the series.
    // On the star-list path the next picture is made ready (staged, its
    // stars found) on a second thread while the current one is solved,
    // written and handed to onStep: the table, the steps and the hints are
    // those of reading one picture after the other. A stop or an error
    // waits only for that preparation, and its picture is not read.
    void readAll(const std::function<bool()>& stop, const std::function<void(const Step&)>& onStep,
                 TStrings* memo);
    // Whether the next picture is made ready while one is read (by default
    // wherever star lists are made and the classic path is not chosen).
    void setReadAhead(bool on) { readAhead_ = on && readAheadPossible(); }
    bool readAhead() const { return readAhead_; }
    // Closes the table (throws WriteError when its last write fails).
    void close();

    const std::vector<std::string>& pictures() const { return pictures_; }
    const DriftSeries& series() const { return series_; }
    std::size_t read() const { return read_; } // pictures read so far
    int lines() const { return lines_; }       // table lines below the header
    bool jnow() const { return jnow_; }

  private:
    bool readAheadPossible() const;
    void readOneByOne(const std::function<bool()>& stop,
                      const std::function<void(const Step&)>& onStep, TStrings* memo);
    void readWithNextReady(const std::function<bool()>& stop,
                           const std::function<void(const Step&)>& onStep, TStrings* memo);
    Step readPicture(std::size_t index, TStrings* memo, PreparedPicture* prepared,
                     const SolverSetup& setup);
    Solver& solver_;
    SolveOptions options_;
    const bool refine_, jnow_, skipUndated_;
    std::vector<std::string> pictures_;
    std::unique_ptr<TDriftFile> table_;
    DriftSeries series_;
    std::optional<TrackedPicture> reference_;
    std::size_t read_ = 0;
    int lines_ = 0;
    bool readAhead_ = false;
};
