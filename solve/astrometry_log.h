// astrometry.net's log inside the tool: nothing reaches the tool's own
// output, and only the lines of the thread running the engine are gathered
// for the solve's log (an extraction running beside it on another thread
// says nothing there). Only where the library is built in.
#pragma once

#include <string>
#include <thread>

// Routes the library's log into the tool; done once, before any thread uses
// the library (every user calls it first).
void routeAstrometryLog();
// Gathers from now on the lines logged on `thread` (the engine's), until
// the next call.
void gatherAstrometryLogOf(std::thread::id thread);
// The lines gathered since the last call.
std::string takeAstrometryLog();
