// Whether this build may write the adapter it finds: placeholder images
// reach only the simulated adapter.
#pragma once

// The simulated adapter is selected by a non-empty LUMO_SIM, and only where
// it is really what the tool talks to: LUMO_SIM set beside the real hidapi
// (inherited, or exported by mistake) must never let placeholder images
// reach a real adapter.
bool SimulatedAdapterSelected();

// True for a build of real images, or for any build while the simulated
// adapter is selected.
bool FirmwareMayBeWritten();
