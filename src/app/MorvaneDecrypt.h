// The program: start-up, message loop, end.
#pragma once

// Runs the program and returns its exit code once the window was closed: 1
// when the last request to decrypt was refused or its run did not decrypt
// every file, 0 otherwise (also when no run was asked for); 1 as well when
// the start-up failed.
int MorvaneDecryptMain();
