#pragma once

#include "data/data.h"

// Shows the prompt (working directory and "$ ") and returns the next line from Readline, owned by
// the caller; null at end of input or when the prompt cannot be built.
char *tq_get_user_input(void);
// Runs one raw line through every stage and waits for its children; 0 to go on reading, 1 to stop
// the shell. `line` is not released.
int tq_tarvoline(t_data *data, char *line);

// SIGINT: aborts a here-document being read, else clears the prompt line and shows it again.
void tq_ctrlc(int num);
// SIGQUIT: writes its five bytes and changes nothing.
void tq_quit(int num);
