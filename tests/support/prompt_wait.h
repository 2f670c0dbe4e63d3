// Waiting for kvantometrika's question at the end of a run, read on the
// terminal emulator's row 22.
#pragma once

#include "literal_screens.h"
#include "pty_screen.h"

// Whether the question stands on its row now.
inline bool shows_prompt(pty_session *session)
{
	return pty_row_text(session, 22) == literal::prompt_question;
}

// Pumps until the question stands on its row, or the time is over.
inline bool wait_for_prompt(pty_session *session, int timeout_ms)
{
	return pty_wait_for_row(session, 22, literal::prompt_question, timeout_ms);
}
