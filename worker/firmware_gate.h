// Whether this build may write the adapter it finds: placeholder images
// reach only the simulated adapter.
#pragma once

// The simulated adapter is selected by a non-empty LUMO_SIM, on every
// platform.
bool SimulatedAdapterSelected();

// True for a build of real images, or for any build while the simulated
// adapter is selected.
bool FirmwareMayBeWritten();
