// imap/imap_module.cpp - the loadable module: the engine linked whole;
// its exported entries are in imap_plugin.cpp.
#include "imap/imap_plugin.h"
