// A stand-in for the signal owner's descriptor of end requests, for the
// player's tests: a pipe that a test makes readable as a signal would.
#pragma once

// Makes the descriptor of end requests readable, as Ctrl-C would.
void request_end_for_test();

// Empties it again, for the next test.
void forget_end_request();
