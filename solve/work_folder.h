// A run's own working folder inside the shared temporary folder, so that two
// tools (or two runs of one) never see each other's files.
#pragma once

#include "platform/folders.h"

#include <memory>
#include <string>

class WorkFolder {
  public:
    // Creates tempFolder/run-N (parents included) and locks it for this
    // object's life; folders of runs whose owner is gone are removed first.
    // When tempFolder's path has characters the solver cannot take in a path
    // ($, a backquote, a bracket, in a home folder's name, say), the run goes
    // to safeRunsFolder() instead. Throws std::runtime_error when no folder
    // can be made.
    explicit WorkFolder(const std::string& tempFolder);
    ~WorkFolder(); // removes the folder
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const std::string& path() const { return path_; }
    // Where the solver's own working files go (its TMPDIR).
    std::string solverTemp() const;

  private:
    std::string path_;
    std::unique_ptr<platform::FileLock> lock_;
};

// A folder for runs on a path the solver takes as it is: this user's own
// folder in the system's temporary folder. Throws std::runtime_error when
// there is none (the system's temporary folder's own path is not safe, or
// the folder there belongs to someone else).
std::string safeRunsFolder();

// Removes the run folders in tempFolder whose owner no longer holds the lock.
void removeAbandonedRuns(const std::string& tempFolder);
