// New pictures in the folder a camera (or its capture program) writes into,
// each handed on once it is complete: unchanged since the previous look and
// whole by its format's structure: a JPEG's (pictures/jpeg_structure.h),
// whatever trails its end; a FITS file's header and data (pictures/fits_picture.h);
// a camera RAW file, whose end cannot be told, by its size staying the same. A name is new content
// whenever its file changes (another inode, size or modification time), so a capture program that
// renames each picture over the same name, or rewrites it, is read every time, and a picture that
// failed is read again once it changes. The system's change notification
// tells which names to look at; without it the folder is listed at each look.
#pragma once

#include "platform/folder_watch.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class PictureWatch {
  public:
    enum class Mode { Notified, Polling };
    enum class State { Watching, FolderMissing };

    // Pictures complete in the folder now are not new; one still being
    // written is read once it is complete.
    explicit PictureWatch(std::string folder, Mode mode = Mode::Notified);
    const std::string& folder() const { return folder_; }
    // Looks once: the pictures that became complete since the last look,
    // oldest first (by modification time, then name).
    std::vector<std::string> poll();

    // Whether the folder is there; a removed or renamed folder is waited for
    // and watched again when it is back.
    State state() const { return state_; }
    // The state in words, for a log or a label.
    std::string stateText() const;
    // The state's words once after each change of state (nullopt otherwise).
    std::optional<std::string> takeStateChange();
    // Notification in use (false: the folder is listed at each look).
    bool notified() const { return notifier_ && notifier_->active(); }

  private:
    struct Entry {
        std::optional<platform::FileStamp> seen;   // at the previous look
        std::optional<platform::FileStamp> judged; // content handed on or found incomplete
    };
    void baseline();
    void look(const std::string& name, std::vector<std::string>& ready);
    bool folderThere() const;

    std::string folder_;
    Mode mode_;
    std::unique_ptr<platform::FolderNotifier> notifier_;
    std::map<std::string, Entry> entries_;
    std::set<std::string> unsettled_;               // names seen changing: looked at again
    std::optional<platform::FileStamp> folderSeen_; // without notification: the folder's entry
    int looksSinceListing_ = 0;
    std::map<std::string, std::chrono::steady_clock::time_point> recent_; // changed a moment ago
    State state_ = State::Watching;
    bool stateChanged_ = false;
};

// Waiting for the next complete picture of a watched folder, in every format
// the suite reads: what `aimkit watch`, `aimkit center --watch` and skyaim's
// "Center..." take one at a time. Between looks `idle` runs every slice: a
// face pumps its window events there, and throws to stop waiting.
class PictureWait {
  public:
    struct Hooks {
        std::function<void()> idle;
        // The folder went away or came back: its state, and in words.
        std::function<void(PictureWatch::State, const std::string&)> folderState;
    };
    // Pictures complete in the folder now are not new (PictureWatch).
    PictureWait(std::string folder, Hooks hooks,
                std::chrono::milliseconds lookEvery = std::chrono::milliseconds(100),
                PictureWatch::Mode mode = PictureWatch::Mode::Notified);
    // The next complete picture's path, oldest first: pictures that became
    // complete at the same look come one per call. nullopt when `limit`
    // passes without one.
    std::optional<std::string>
    next(std::optional<std::chrono::duration<double>> limit = std::nullopt);

  private:
    void idleUntil(std::chrono::steady_clock::time_point until);

    PictureWatch watch_;
    Hooks hooks_;
    std::chrono::milliseconds lookEvery_;
    std::deque<std::string> ready_;
};

// A name ending in .jpg or .jpeg, any case.
bool isJpegName(const std::string& name);
