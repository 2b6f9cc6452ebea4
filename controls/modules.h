// Module initialisation of the system's own controls: each registers its kinds.
#pragma once

void FDEditInitialize();
void TILEMAPInitialize();
