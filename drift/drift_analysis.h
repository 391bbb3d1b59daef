// What a tracking series tells beyond its table: the drift rates by least
// squares, and the mount axis's error from them (the drift method in both
// axes at once). Angles in radians unless the name says otherwise.
#pragma once

#include <optional>
#include <string>
#include <vector>

// One picture of the series, relative to the first: minutes, R.A. drift as
// an angle on the sky (x cos Dec) and Dec. drift in arc-seconds, the field's
// turn in arc-minutes.
struct DriftSample {
    double minutes = 0, raArcsec = 0, decArcsec = 0, rotationArcmin = 0;
};

// A straight-line fit: the slope, its standard error, and the scatter (RMS
// of the residuals) of the points about the line.
struct Rate {
    double slope = 0, error = 0, scatter = 0;
};

struct DriftRates {
    Rate ra, dec;  // arc-seconds per minute
    Rate rotation; // arc-minutes per hour
    int pictures = 0;
    double spanMinutes = 0;
    // What the series can tell: rates need two shooting times, uncertainties
    // and scatter a third picture. What it cannot tell is left at zero and
    // `reason` says why in words (empty when everything is known).
    bool ratesKnown = true, errorsKnown = true;
    std::string reason;
};

// Least squares over the samples (at least two times; errors need three pictures).
DriftRates fitRates(const std::vector<DriftSample>& samples);

// The mount's axis minus the celestial pole, as axisaim's corrections see
// it: azimuth (an angle of azimuth, positive to the right of the pole facing
// it) and altitude (positive above), in arc-minutes, each with its
// uncertainty; nullopt where this pointing cannot tell it.
struct DriftAxisError {
    std::optional<double> azArcmin, altArcmin;
    double azUncertainty = 0, altUncertainty = 0;
    bool uncertaintyKnown = true; // false: two pictures give none
    std::string note;             // what was used, or why a component cannot be told
};

// From the Dec. drift and the field rotation (the R.A. drift also carries the
// mount's rate and periodic errors, so it is not used), for a series centred
// at declination `dec` and hour angle `hourAngle` (of date, at its middle
// time), at `latitude`.
DriftAxisError axisErrorFromDrift(const DriftRates& rates, double dec, double hourAngle,
                                  double latitude);

// The summary lines shown in the window, printed by aimkit and written
// beside the table: the rates' four lines (the count and span, R.A., Dec.,
// rotation), then, with an axis error, its azimuth, altitude and note.
std::vector<std::string> driftRateLines(const DriftRates& rates);
std::vector<std::string> driftAxisLines(const DriftRates& rates, const DriftAxisError& axis);
std::vector<std::string> driftSummaryLines(const DriftRates& rates,
                                           const std::optional<DriftAxisError>& axis);

// The summary file beside a drift table, "drift.txt" -> "drift-summary.txt",
// as driftaim and aimkit track write it.
std::string driftSummaryPath(const std::string& table);
// Writes the summary lines there (CR LF after each), replacing the file as a
// whole; false with the reason when it cannot.
bool writeDriftSummary(const std::string& table, const std::vector<std::string>& lines,
                       std::string& error);

struct TrackedPicture;

// A series as it grows: the samples in shooting-time order (UTC instants,
// whatever order the pictures come in and whatever the clocks did), relative
// to the earliest picture, and the pointing (of date) needed for the axis error.
class DriftSeries {
  public:
    // raOfDate: the pictures' R.A. and Dec. are precessed to their date (JNow).
    explicit DriftSeries(bool raOfDate) : raOfDate_(raOfDate) {}
    void add(const TrackedPicture& picture);
    const std::vector<DriftSample>& samples() const { return samples_; }
    DriftRates rates() const { return fitRates(samples_); }
    // The axis error for a site (radians); nullopt before two pictures.
    // From three pictures on, the mount's rigid turn (exact for any size of
    // error, its uncertainty a 90 % interval); two give the Dec. drift alone.
    std::optional<DriftAxisError> axisError(double latitude, double longitude) const;
    // The rigid turn's reading alone; nullopt under three pictures or
    // without a span of time.
    std::optional<DriftAxisError> rigidAxisError(double latitude, double longitude) const;

  private:
    struct Pointing {
        double ra, dec, rotation, utc; // of date
        double raCatalogue, decCatalogue;
    };
    bool raOfDate_;
    std::vector<DriftSample> samples_;
    std::vector<Pointing> pointings_; // in shooting-time order
};
