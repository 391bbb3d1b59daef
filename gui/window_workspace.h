// The start of the read-only window programs: their workspace, or a box that
// says why there is none.
#pragma once

#include "platform/dialogs.h"
#include "settings/workspace.h"

#include <optional>

// The program's workspace; "Run first skyaim" goes to a box when there are no
// settings yet. Without a settings folder at all (no home folder) the reason
// goes to a box and there is no workspace.
std::optional<Workspace> openWindowWorkspace(TDialogs& dialogs);
