// Text console for the start-up banner: the cursor-addressed text output and
// the one-key wait that a PC text screen gives, on a Linux terminal. Terminal
// control codes are written only when standard output is a terminal, and the
// key wait reads only when standard input is one, so the program never blocks
// or fills a log with escape codes when it runs without a terminal.
#pragma once

// Opens /dev/null on each of standard input, output and error that is
// closed, so that no file or connection opened later takes its descriptor
// and gets the program's messages. For the start of main.
void console_open_missing_standard_streams();
// Whether standard output is a terminal.
bool console_is_terminal();
// Size of the console in characters; 80 by 25 when it is not a terminal.
int console_cols();
int console_rows();
// Clears the screen and puts the cursor at column 1, row 1.
void console_clear();
// Moves the cursor; columns and rows count from 1.
void console_gotoxy(int col, int row);
// Text attribute of a PC text screen: colour 0 to 15 in bits 0-3, blink in bit 7.
void console_textcolor(int attribute);
// Writes text at the cursor, in the current attribute.
void console_print(const char *text);
// Shows or hides the text cursor.
void console_set_cursor(bool visible);
// Waits for one key when standard input is a terminal; returns at once
// otherwise. Gives up within a tenth of a second once `give_up` says so.
void console_wait_key(bool (*give_up)());
// Puts back at once what the program changed on the terminal (the key wait's
// modes, a hidden cursor), for a process about to end without waiting for
// the code that changed it: safe in a signal handler and on any thread.
void console_give_back_at_once();
