// The sound device: PC speaker where the host gives one, else the sound
// card, else nothing. The timing of notes never depends on which.
#pragma once

// Opens the best device available; silent when none.
void tone_open();

// Sounds a square wave of 1193180 / divisor Hz until the next call.
void tone_on(int divisor);

// Silence.
void tone_off();

// Silence and release the device.
void tone_close();
