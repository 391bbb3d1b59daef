# Sourced by the scripts that make a wine prefix for the Windows programs.
# shellcheck shell=bash

# Windows' dialog font ("MS Shell Dlg", the face Qt's Windows platform takes
# by default) stands for Tahoma, which wine brings itself (Debian's
# fonts-wine). Debian's wine 8 looks for its own fonts elsewhere than
# fonts-wine puts them (/usr/share/wine/fonts), so a fresh prefix has no
# Tahoma; Qt then takes the first face it lists (DejaVu Math TeX Gyre: a
# serif face whose Windows line height is over four times its size) and
# every line edit and spin box centres its text out of its box, showing
# nothing. Copied into the prefix's Fonts folder, wine's fonts are found as
# on Windows.
#   wine_prefix_fonts    (after wineboot, for WINEPREFIX; fails without them)
wine_prefix_fonts() {
    local fonts="$WINEPREFIX/drive_c/windows/Fonts" dir
    [ -f "$fonts/tahoma.ttf" ] && return 0
    for dir in /usr/share/wine/fonts /usr/share/wine/wine/fonts /usr/local/share/wine/fonts; do
        if [ -f "$dir/tahoma.ttf" ]; then
            mkdir -p "$fonts"
            cp "$dir"/* "$fonts/"
            return 0
        fi
    done
    echo "wine's own fonts (tahoma.ttf) not found: install fonts-wine" >&2
    return 1
}
