// The history of every run: one JSON line per search and per update, kept in
// the user's state folder, so that a bench or a support desk can tell what
// was done to which adapter. Its line (history_line.h) and its file
// (history_store.h); the command line shows it (cli/history_view.h).
#pragma once

#include "history_line.h"
#include "history_store.h"
