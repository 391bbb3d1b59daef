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
    // Throws std::runtime_error when no folder can be made.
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

// Removes the run folders in tempFolder whose owner no longer holds the lock.
void removeAbandonedRuns(const std::string& tempFolder);
