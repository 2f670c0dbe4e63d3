// Waiting for kvantometrika's question at the end of a run, read on the
// terminal emulator's row 22.
#pragma once

#include "literal_screens.h"
#include "pty_screen.h"

#include <chrono>

// Whether the question stands on its row now.
inline bool shows_prompt(pty_session *session)
{
	return pty_row_text(session, 22) == literal::prompt_question;
}

// Pumps until the question stands on its row and the cursor below it at
// column 1, where the refresh that draws the prompt leaves it last (so the
// whole prompt screen has come), or the time is over.
inline bool wait_for_prompt(pty_session *session, int timeout_ms)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	if (!pty_wait_for_row(session, 22, literal::prompt_question, timeout_ms))
		return false;
	for (;;) {
		pty_cursor_position cursor = pty_cursor(session);
		if (cursor.row == 23 && cursor.column == 1 && shows_prompt(session))
			return true;
		if (std::chrono::steady_clock::now() >= deadline)
			return false;
		pty_pump(session, 5);
	}
}
