#include "pictures/picture_watch.h"

#include "pictures/picture_kind.h"
#include "platform/folders.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace {
// A file written this recently when watching starts may still be growing.
constexpr std::int64_t kRecentNs = 60LL * 1000000000;
// Without notification, the looks between two listings of the whole folder
// when its entry shows no change.
constexpr int kListingEvery = 10;
// ... and for how long a name that changed is looked at at every look.
constexpr std::chrono::seconds kRecentChange{10};
// The longest a face waits for its idle call (window events, a stop) while
// waiting for a picture.
constexpr std::chrono::milliseconds kIdleSlice{50};
// Whether a picture is surely not whole yet, by its format's own end: a
// JPEG's end marker, a FITS file's header and all of its data. A camera RAW
// file has no end that can be told from outside: it is whole once its size
// stays the same between two looks (the watch's rule for every file).
bool incomplete(const std::string& path) {
    return !stagingKind(path).complete(path);
}
} // namespace

bool isJpegName(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto ends = [&](const std::string& ext) {
        return lower.size() > ext.size() &&
               lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0;
    };
    return ends(".jpg") || ends(".jpeg");
}

PictureWatch::PictureWatch(std::string folder, Mode mode)
    : folder_(std::move(folder)), mode_(mode) {
    if (mode_ == Mode::Notified) notifier_ = std::make_unique<platform::FolderNotifier>(folder_);
    if (!folderThere()) {
        state_ = State::FolderMissing;
        notifier_.reset();
        return;
    }
    baseline();
}

bool PictureWatch::folderThere() const {
    std::error_code ec;
    return fs::is_directory(platform::fsPath(folder_), ec);
}

// Everything in the folder now is old, but for a picture written in the last
// minute that is not whole yet: it is read once it is.
void PictureWatch::baseline() {
    const std::int64_t now = platform::fileClockNowNs();
    std::error_code ec;
    for (fs::directory_iterator it(platform::fsPath(folder_), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = platform::pathText(it->path().filename());
        if (!isPictureName(name)) continue;
        const std::string path = platform::pathText(it->path());
        const auto stamp = platform::fileStamp(path);
        if (!stamp || !stamp->regular) continue;
        Entry& e = entries_[name];
        // A folder that came back may be a copy: the same size and time are
        // the same picture.
        if (e.judged && e.judged->size == stamp->size &&
            e.judged->modifiedNs == stamp->modifiedNs) {
            e.judged = e.seen = stamp;
            continue;
        }
        if (!e.judged && now - stamp->modifiedNs < kRecentNs && incomplete(path)) {
            e.seen = stamp;
            unsettled_.insert(name);
            if (!notified()) recent_[name] = std::chrono::steady_clock::now();
            continue;
        }
        e.judged = e.seen = stamp;
    }
}

void PictureWatch::look(const std::string& name, std::vector<std::string>& ready) {
    const std::string path = platform::pathText(platform::fsPath(folder_) / platform::fsPath(name));
    const auto stamp = platform::fileStamp(path);
    if (!stamp || !stamp->regular || !isPictureName(name)) {
        entries_.erase(name); // gone: whatever comes under the name later is new
        unsettled_.erase(name);
        recent_.erase(name);
        return;
    }
    Entry& e = entries_[name];
    if (e.judged == stamp) {
        unsettled_.erase(name);
        return;
    }
    if (e.seen != stamp) {
        e.seen = stamp; // still changing: looked at again next time
        if (!notified()) recent_[name] = std::chrono::steady_clock::now();
        unsettled_.insert(name);
        return;
    }
    // Unchanged since the previous look: judged once for this content.
    unsettled_.erase(name);
    e.judged = stamp;
    if (!incomplete(path)) ready.push_back(name);
}

std::vector<std::string> PictureWatch::poll() {
    std::vector<std::string> ready;
    if (state_ == State::FolderMissing) {
        if (!folderThere()) return ready;
        state_ = State::Watching;
        stateChanged_ = true;
        if (mode_ == Mode::Notified)
            notifier_ = std::make_unique<platform::FolderNotifier>(folder_);
        baseline();
        return ready;
    }
    std::set<std::string> names = unsettled_;
    bool rescan = true;
    if (notifier_ && notifier_->active()) {
        platform::FolderChanges c = notifier_->take();
        if (c.folderGone) {
            // Gone, or renamed: the name is what is watched.
            notifier_.reset();
            if (!folderThere()) {
                state_ = State::FolderMissing;
                stateChanged_ = true;
                unsettled_.clear();
                return ready;
            }
            // Another folder under the name at once: what it holds is not new.
            if (mode_ == Mode::Notified)
                notifier_ = std::make_unique<platform::FolderNotifier>(folder_);
            unsettled_.clear();
            baseline();
            return ready;
        } else {
            rescan = c.rescan;
            names.insert(c.names.begin(), c.names.end());
        }
    } else if (!folderThere()) {
        state_ = State::FolderMissing;
        stateChanged_ = true;
        unsettled_.clear();
        return ready;
    } else {
        // Listing: when the folder's own entry changed (a name came, went or
        // was renamed over), and now and then for pictures rewritten in place.
        const auto stamp = platform::fileStamp(folder_);
        rescan = !folderSeen_ || stamp != folderSeen_ || ++looksSinceListing_ >= kListingEvery;
        folderSeen_ = stamp;
        // Names that changed a moment ago are looked at every time: a picture
        // rewritten in place (the folder's entry stays as it was).
        const auto now = std::chrono::steady_clock::now();
        for (auto it = recent_.begin(); it != recent_.end();)
            if (now - it->second > kRecentChange) {
                it = recent_.erase(it);
            } else {
                names.insert(it->first);
                ++it;
            }
    }
    if (rescan) {
        looksSinceListing_ = 0;
        std::set<std::string> present;
        std::error_code ec;
        for (fs::directory_iterator it(platform::fsPath(folder_), ec), end; !ec && it != end;
             it.increment(ec)) {
            std::string name = platform::pathText(it->path().filename());
            if (isPictureName(name)) present.insert(std::move(name));
        }
        for (auto it = entries_.begin(); it != entries_.end();)
            it = present.count(it->first) ? std::next(it) : entries_.erase(it);
        names.insert(present.begin(), present.end());
    }
    for (const auto& name : names)
        look(name, ready);

    struct Ready {
        std::int64_t time;
        std::string path;
    };
    std::vector<Ready> sorted;
    for (const auto& name : ready) {
        const Entry& e = entries_[name];
        sorted.push_back({e.judged ? e.judged->modifiedNs : 0,
                          platform::pathText(platform::fsPath(folder_) / platform::fsPath(name))});
    }
    std::sort(sorted.begin(), sorted.end(), [](const Ready& a, const Ready& b) {
        return a.time != b.time ? a.time < b.time : a.path < b.path;
    });
    std::vector<std::string> out;
    for (auto& r : sorted)
        out.push_back(std::move(r.path));
    return out;
}

std::string PictureWatch::stateText() const {
    if (state_ == State::FolderMissing)
        return "The folder \"" + folder_ +
               "\" is not there (removed or renamed); waiting for it to come back";
    return "Watching " + folder_;
}

std::optional<std::string> PictureWatch::takeStateChange() {
    if (!stateChanged_) return std::nullopt;
    stateChanged_ = false;
    return stateText();
}

PictureWait::PictureWait(std::string folder, Hooks hooks, std::chrono::milliseconds lookEvery,
                         PictureWatch::Mode mode)
    : watch_(std::move(folder), mode), hooks_(std::move(hooks)), lookEvery_(lookEvery) {}

std::optional<std::string> PictureWait::next(std::optional<std::chrono::duration<double>> limit) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (;;) {
        if (ready_.empty())
            for (auto& path : watch_.poll())
                ready_.push_back(std::move(path));
        if (auto said = watch_.takeStateChange(); said && hooks_.folderState)
            hooks_.folderState(watch_.state(), *said);
        if (!ready_.empty()) {
            std::string path = std::move(ready_.front());
            ready_.pop_front();
            return path;
        }
        if (limit && Clock::now() - start > *limit) return std::nullopt;
        idleUntil(Clock::now() + lookEvery_);
    }
}

void PictureWait::idleUntil(std::chrono::steady_clock::time_point until) {
    for (;;) {
        if (hooks_.idle) hooks_.idle();
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, kIdleSlice));
    }
}
