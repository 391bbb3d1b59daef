#include "solve/astrometry_log.h"

#ifdef AIMKIT_STARLIST

extern "C" {
#include <astrometry/errors.h>
#include <astrometry/log.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

std::mutex logMutex;
std::string logText;
std::thread::id gathered;

// Appends one formatted piece of the library's output, when it comes from
// the thread whose log is gathered; `line`: ended as a line of its own.
void append(const std::string& prefix, const char* format, va_list va, bool line) {
    std::lock_guard<std::mutex> lock(logMutex);
    if (std::this_thread::get_id() != gathered) return;
    char buffer[2048];
    const int n = std::vsnprintf(buffer, sizeof buffer, format, va);
    if (n <= 0) return;
    logText += prefix;
    logText.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
    if (line && logText.back() != '\n') logText += '\n';
}

void collectLog(void*, enum log_level level, const char*, int, const char*, const char* format,
                va_list va) {
    if (level > LOG_MSG) return; // solve-field's own default: messages, not chatter
    append("", format, va, false);
}

// The library's errors (a fit it gave up, a file it could not open) are
// lines of the log too, not text on the tool's own error output.
void collectError(void*, err_t*, const char* file, int line, const char* function,
                  const char* format, va_list va) {
    append(std::string(file) + ":" + std::to_string(line) + ":" + function + ": ", format, va,
           true);
}

} // namespace

void routeAstrometryLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        log_init(LOG_MSG);
        log_to(nullptr); // nothing on the tool's own output
        log_use_function(collectLog, nullptr);
        errors_use_function(collectError, nullptr);
    });
}

void gatherAstrometryLogOf(std::thread::id thread) {
    std::lock_guard<std::mutex> lock(logMutex);
    gathered = thread;
}

std::string takeAstrometryLog() {
    std::lock_guard<std::mutex> lock(logMutex);
    std::string out;
    out.swap(logText);
    return out;
}

#else

void routeAstrometryLog() {}
void gatherAstrometryLogOf(std::thread::id) {}
std::string takeAstrometryLog() {
    return {};
}

#endif
