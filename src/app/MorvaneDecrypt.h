// The program: start-up, message loop, end.
#pragma once

// Runs the program and returns its exit code (0 after the window was closed).
int MorvaneDecryptMain();
