// One description per picture format: everything the suite does that
// depends on the format, asked of the picture's kind instead of branching
// on the format. A picture's kind is chosen once, from its name, through
// pictureKindOf; callers keep it with the picture.
//
// Adding a format: one file defining its kind (as jpeg_kind.cpp,
// fits_kind.cpp, raw_kind.cpp do) and one line in the registry
// (picture_kind.cpp) with its accessor declared below. A format read
// through an outside library keeps that library in its module (FITS:
// fits_cfitsio.cpp, RAW: raw_libraw.cpp), reached through fits_picture.h
// or raw_picture.h, so the kind itself links nothing.
#pragma once

#include "pictures/exif_time.h"
#include "pictures/picture_format.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Which way round the sky may lie in the picture, as solve-field's --parity
// names it. A picture as a camera writes it (not mirrored, its top row first)
// solves with Negative; a mirror or a diagonal in the light path turns it.
enum class Parity { Both, Positive, Negative };

// When a picture was shot, as the picture itself states it.
struct PictureTime {
    ExifShootingTags tags;     // "YYYY:MM:DD HH:MM:SS" (and the offset, when written)
    std::optional<double> utc; // the instant (day count, UTC) when the format states it
                               // exactly: FITS's DATE-OBS, to the millisecond
};

class PictureKind {
  public:
    virtual ~PictureKind() = default;

    // The format's name in messages: "JPEG", "FITS", "camera RAW".
    virtual std::string name() const = 0;
    // Its extensions, lower case, without the dot ("jpg", "jpeg").
    virtual std::vector<std::string> extensions() const = 0;
    // Its own choice in the file dialogs ("Image FITS"); empty for the
    // dialogs' first choice (JPEG), which each window names itself.
    virtual std::string filterName() const = 0;
    // True when this build reads the format.
    virtual bool available() const = 0;

    // Checks the header (and, for FITS, that the file holds its data)
    // without decoding the picture; throws PictureError "NAME: why".
    virtual void checkHeader(const std::string& path) const = 0;
    // Whether a file a camera or capture program is writing is whole now by
    // the format's own end (a JPEG's end marker, a FITS file's data); true
    // too for a file that is not of the format at all (its reading says
    // why) and for a format whose end cannot be told (camera RAW: the
    // watch's rule that its size stays the same decides).
    virtual bool complete(const std::string& path) const = 0;

    // The staged copy's file name in the working folder.
    virtual std::string stagedName(const std::string& chosen) const = 0;
    // Checks the picture and writes its copy for the solver at `staged`,
    // whole or with the preset's crop, whole or not at all; a copy left
    // there before is removed first and never stands for the picture.
    // Throws PictureError with the reason.
    virtual void stage(const std::string& chosen, const std::string& staged,
                       int cropIndex) const = 0;
    // A picture's size in pixels (a staged copy's as the solver sees it).
    virtual void size(const std::string& path, int& width, int& height) const = 0;

    // True when the picture is read as grey levels in its own units
    // (readGreyPicture); a JPEG is decoded by its reader (libjpeg, Qt).
    virtual bool greyLevels() const = 0;
    // The grey levels, binned by about `downsample` (see readGreyPicture).
    virtual GreyPicture grey(const std::string& path, int downsample) const = 0;

    // Whether the picture carries EXIF tags (exiftool reads its size and time).
    virtual bool hasExif() const = 0;
    // Whether an uncropped staged copy keeps the picture's shooting time
    // (a byte copy); otherwise the time is read of the chosen picture.
    virtual bool stagedCopyKeepsTime() const = 0;
    // The EXIF shooting tags read in the tool (no exiftool); nullopt when
    // they are not found there (exiftool may still find them). By default
    // a camera's file: its EXIF block read in the tool.
    virtual std::optional<ExifShootingTags> exifTags(const std::string& path) const;
    // The shooting time the format states outside EXIF (FITS: DATE-OBS);
    // nullopt (the default) for a format whose time is EXIF's. Throws
    // PictureError when the format's own statement is missing or is not a time.
    virtual std::optional<PictureTime> shootingTime(const std::string& path) const;

    // The parity a picture of the format most likely solves with when
    // nothing is known of the rig: by default a camera's own, or Both where
    // the row order is the writing program's choice (FITS).
    virtual Parity likelyParity() const;
};

// The registered kinds, in the order the file dialogs offer them.
const std::vector<const PictureKind*>& pictureKinds();
// The kind a name's extension (any case) chooses; nullptr for any other name.
const PictureKind* pictureKindOf(const std::string& path);
// The same, or PictureError "NAME: not a picture the suite reads (...)".
const PictureKind& pictureKind(const std::string& path);
// The kind a picture is staged and solved as: its own, and a JPEG's for a
// name of no format (solve-field is given it as it is).
const PictureKind& stagingKind(const std::string& path);

// The formats' kinds, one file each.
const PictureKind& jpegPictureKind();
const PictureKind& fitsPictureKind();
const PictureKind& rawPictureKind();

// The file name's extension in lower case ("" when it has none).
std::string lowerExtension(const std::string& path);
// Removes a staged copy left from before; PictureError when it stays.
void removeOlderCopy(const std::string& staged);
// Writes a staged FITS copy through `write(partial)` under a private name
// and renames it to `staged`, so a failure leaves no file.
void writeStagedFits(const std::string& chosen, const std::string& staged,
                     const std::function<void(const std::string& partial)>& write);
