// app/engine_wiring.h - joins the engines of the server core to the layers
// that implement their hooks (store, mail protocols, message processing).
// Contract: WireEngines runs once on the main thread before start-up,
// before any engine thread exists.
#pragma once

// Installs every hook of every engine.
void WireEngines();
