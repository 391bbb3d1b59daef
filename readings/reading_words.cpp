/*
 * Composes the sentences shown for axis readings, drift series and failed pictures from values
 * worked out elsewhere. An axis reading goes from corrections to advice, from advice to guidance,
 * and only then gets its uncertainty added. A drift series gives its rates in any case and its
 * axis error only with a site. A failure pairs a cleaned-up cause with a suggestion that depends
 * on the kind of trouble. The functions keep no state between calls.
 */
#include "readings/reading_words.h"

#include "alignment/axis_uncertainty.h"
#include "pictures/jpeg_stage.h"
#include "pictures/picture_kind.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/numbers.h"
#include "polar/astro_calcul.h"
#include "proto/astrometry_net.h"

#include <cmath>
#include <cstdio>
#include <numbers>

namespace {
// "5h 12m" of a fraction of a day (negative: "-0h 48m").
std::string hoursText(double days) {
    // Rounding the whole amount to minutes before splitting it lets the carry reach the hours: 4h
    // 59.8m becomes 300 minutes and so "5h 00m", never "4h 60m". The sign is taken from `days` and
    // dropped when the minutes round to zero, so there is no "-0h 00m".
    const long minutes = std::lround(std::fabs(days) * 1440);
    const std::string mm = std::to_string(minutes % 60);
    return std::string(days < 0 && minutes > 0 ? "-" : "") + std::to_string(minutes / 60) + "h " +
           (mm.size() < 2 ? "0" : "") + mm + "m";
}
} // namespace

std::string utcText(double utc) {
    const platform::CivilDateTime t = platform::decodeDateTime(utc);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

std::string clockText(const ShootingTime& shot, const Site& site, double raAxisNow) {
    const double lst = LOCALSIDEREALTIME(shot.time, site.longitude);
    // Both terms are in turns: the sidereal time is a fraction of a day, the axis's radians are
    // divided by 2 pi. The remainder takes the short way round, within half a turn: 0.05 - 0.95 =
    // -0.9 becomes 0.1, shown as "2h 24m" instead of nearly 22 hours the other way.
    const double hourAngle = std::remainder(lst - raAxisNow / (2 * std::numbers::pi), 1.0);
    return "Shot " + utcText(shot.utc) + " UTC, sidereal time " + hoursText(lst) +
           ", axis hour angle " + hoursText(hourAngle);
}

const char* actionName(NextAction action) {
    switch (action) {
    case NextAction::FirstPicture:
        return "first";
    case NextAction::TurnInRa:
        return "turn";
    case NextAction::Adjust:
        return "adjust";
    // Leaves the switch for the shared return, so the function returns a word even for a value
    // outside the enum.
    case NextAction::Done:
        break;
    }
    return "done";
}

Guidance firstPictureGuidance() {
    return {NextAction::FirstPicture,
            "Waiting for the first picture: aim near the pole and take it"};
}

Guidance turnInRaGuidance() {
    // The minimum comes from the constant, so this text follows it when it changes; the 60-90
    // range is fixed text and has to be kept above it by hand.
    return {NextAction::TurnInRa,
            "Turn the mount at least " + formatFixed(kMinimumTurnDegrees, 0) +
                "\xC2\xB0 in R.A. (60-90\xC2\xB0 is best), then take the second picture"};
}

Guidance guidanceAfter(const Advice& advice) {
    if (advice.done)
        return {NextAction::Done, "Done: the axis is " + formatFixed(advice.totalArcmin, 1) +
                                      "' from the pole; another picture checks it"};
    return {NextAction::Adjust, "Turn the adjusters as shown, then take another picture"};
}

ReadingWords axisReadingWords(const Corrections& c, double uncertaintyArcmin, const Site& site,
                              const ShootingTime& shot, double raAxisNow) {
    ReadingWords w;
    w.advice = adviceFor(c, site.latitude);
    // The ± leaves the advice's numbers and its verdict as they are.
    w.next = guidanceAfter(w.advice);
    addUncertainty(w.advice, uncertaintyArcmin);
    w.clock = clockText(shot, site, raAxisNow) + "; " + aimedPoleText(site);
    return w;
}

std::string aimedPoleText(const Site& site) {
    if (!site.seenPole) return "aimed at the true pole";
    return "aimed at the pole as the air shows it, " + arcminText(poleRefraction(site)) +
           " above the true one";
}

std::string axisReadToText(double uncertaintyArcmin) {
    return "The axis is read to \xC2\xB1 " + formatFixed(uncertaintyArcmin, 1) +
           "' (9 times in 10)";
}

std::vector<std::string> DriftEnd::lines() const {
    std::vector<std::string> all = rateLines;
    all.insert(all.end(), axisLines.begin(), axisLines.end());
    return all;
}

DriftEnd driftEndOf(const DriftSeries& series, const std::optional<Site>& site) {
    DriftEnd end;
    end.rates = series.rates();
    // Without a site `axis` stays empty, and the axis lines with it; the rates need no site.
    if (site) end.axis = series.axisError(site->latitude, site->longitude);
    end.rateLines = driftRateLines(end.rates);
    if (end.axis) end.axisLines = driftAxisLines(end.rates, *end.axis);
    return end;
}

DriftEnd driftEndOf(const DriftSeries& series, const std::string& latitude,
                    const std::string& longitude) {
    std::optional<Site> site;
    std::string problem;
    // Either field failing, as a number or in the site check, leaves `site` empty. The error ends
    // here as text, so a mistyped latitude doesn't cost the user the drift rates.
    try {
        site = checkedSite(parseNumber(latitude), parseNumber(longitude));
    } catch (const NumberError&) {
        problem = "The axis error needs the site's latitude and longitude";
    } catch (const SiteError& e) {
        problem = e.what();
    }
    DriftEnd end = driftEndOf(series, site);
    // Set last, because the overload above returns a fresh DriftEnd that knows nothing of the text
    // fields.
    end.siteProblem = problem;
    return end;
}

// The pointer form of dynamic_cast gives null on a mismatch, and it also matches classes derived
// from those named. NotSolved and Refused are not returned from here: a caller that means one of
// them has to pass it to failureWords itself. A new error type falls to Other, which brings no
// suggestion, until it is added here.
PictureTrouble troubleOf(const std::exception& error) {
    if (dynamic_cast<const ExifError*>(&error) || dynamic_cast<const platform::DateError*>(&error))
        return PictureTrouble::NoShootingTime;
    if (dynamic_cast<const StagingError*>(&error) || dynamic_cast<const PictureError*>(&error) ||
        dynamic_cast<const JpegError*>(&error))
        return PictureTrouble::NotAPicture;
    return PictureTrouble::Other;
}

namespace {
// "JPEG, FITS or camera RAW": the formats this build reads.
std::string formatsRead() {
    std::vector<std::string> names;
    for (const PictureKind* kind : pictureKinds())
        if (kind->available()) names.push_back(kind->name());
    std::string text;
    // The separator goes in front of each name but the first, and the last one gets " or ": one
    // name stands alone, two give "JPEG or FITS", three "JPEG, FITS or camera RAW".
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return text;
}
} // namespace

namespace {
// What to try for a picture not solved whose EXIF tells its field's width.
std::string lensToTry(const LensEstimate& estimate, const TLens& lens,
                      const std::vector<TLens>& lenses) {
    const std::string width = formatFixed(estimate.widthDeg, 1) + "\xC2\xB0";
    const auto holding = presetHolding(estimate.widthDeg, lenses);
    // No preset covers the width: the answer is the limits of a suitable new one. It is only
    // described to the user, not added to `lenses`.
    if (!holding) {
        const TLens added = presetForWidth(estimate.widthDeg, lens, lenses);
        return "No lens preset looks for a field " + width + " wide, as the picture's EXIF says (" +
               estimate.basis + "): add one from " + added.LOWERFOV + "\xC2\xB0 to " +
               added.UPPERFOV + "\xC2\xB0";
    }
    // `holding` is an index into `lenses`, so it is good only for the list that was searched.
    const TLens& preset = lenses[*holding];
    // Presets are told apart by name. When the one that fits is the one already used, changing it
    // would not help, so the text below suggests the exposure instead.
    if (preset.NAME != lens.NAME)
        return "Try the lens preset \"" + preset.NAME + "\": the picture's EXIF says " +
               estimate.basis + ", a field " + width + " wide";
    return "The picture's EXIF says " + estimate.basis + ", a field " + width + " wide, which \"" +
           lens.NAME + "\" looks for: try a longer exposure if few stars show";
}
} // namespace

FailureWords failureWords(const std::string& picture, PictureTrouble trouble,
                          const std::string& cause, const TLens& lens,
                          const std::optional<LensEstimate>& estimate,
                          const std::vector<TLens>& lenses) {
    FailureWords w;
    w.picture = platform::extractFileName(picture);
    // One line: each line break a blank. The folder is the user's own: the
    // name alone says which picture.
    for (char c : cause)
        if (c != '\r' && c != '\n')
            w.cause += c;
        else if (!w.cause.empty() && w.cause.back() != ' ')
            w.cause += ' ';
    // The loop above drops leading line breaks and folds "\r\n" into one blank, but a cause that
    // ends in a line break still leaves a blank at the end.
    while (!w.cause.empty() && w.cause.back() == ' ')
        w.cause.pop_back();
    // An empty path would match at every position, and a path that is already a bare name needs no
    // replacing. The search goes on behind the inserted name, so the replacement is not scanned
    // again and the loop ends. "/shots/a.jpg: no stars" becomes "a.jpg: no stars".
    if (!picture.empty() && w.picture != picture)
        for (std::size_t at = w.cause.find(picture); at != std::string::npos;
             at = w.cause.find(picture, at + w.picture.size()))
            w.cause.replace(at, picture.size(), w.picture);
    switch (trouble) {
    case PictureTrouble::NotSolved:
        // The estimate counts only here: for the other troubles the lens is not what failed.
        // Without one, the text can only quote the limits of the preset used.
        if (estimate) {
            w.tryNext = lensToTry(*estimate, lens, lenses);
            break;
        }
        w.tryNext = "Try another lens preset: \"" + lens.NAME + "\" looks for fields " +
                    lens.LOWERFOV + "\xC2\xB0 to " + lens.UPPERFOV +
                    "\xC2\xB0 wide; or a longer exposure if few stars show";
        break;
    case PictureTrouble::NotAPicture:
        w.tryNext = "Try another file type: the camera's " + formatsRead() + " pictures";
        break;
    case PictureTrouble::NoShootingTime:
        w.tryNext = "Check the camera's clock: each picture must carry its shooting time "
                    "(EXIF DateTimeOriginal, or FITS DATE-OBS)";
        break;
    // These two leave tryNext empty, which tells the caller that the cause is enough.
    case PictureTrouble::Refused:
    case PictureTrouble::Other:
        break;
    }
    return w;
}

// utcText's date and the blank after it take 11 characters with a four-digit year, so the cut
// leaves "03:02:00". A change to that format has to be matched here.
std::string historyLine(double utc, const Advice& advice, double uncertaintyArcmin) {
    return utcText(utc).substr(11) + "  " + formatFixed(advice.totalArcmin, 1) + "' " +
           uncertaintyText(uncertaintyArcmin);
}
