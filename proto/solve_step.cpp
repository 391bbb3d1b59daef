#include "proto/solve_step.h"

#include "proto/astrometry_net.h"

bool solvePicture(const std::string& chosen, const TLens& lens, const std::string& params,
                  bool refine, TStrings* memo, SolvedPicture& out) {
    out.chosen = chosen;
    CLEANTEMPFOLDER();
    if (memo) memo->Clear();
    out.staged = TRANSFERT_FILE(chosen, lens.CROPINDEX);
    bool ok =
        SOLVE_FIELD(out.staged, lens.LOWERFOV, lens.UPPERFOV, params, lens.SIGMA, lens.DOWNSAMPLE,
                    out.ra, out.dec, out.rotation, out.scale, out.message, memo);
    if (ok && refine)
        ok = VERIFY_FIELD(out.staged, lens.LOWERFOV, lens.UPPERFOV, params, lens.SIGMA,
                          lens.DOWNSAMPLE, out.ra, out.dec, out.rotation, out.scale, out.message,
                          memo);
    return ok;
}

std::string shootingTimeSource(const SolvedPicture& picture, const TLens& lens) {
    return lens.CROPINDEX == 0 ? picture.staged : picture.chosen;
}
