#pragma once
// Copies text-form values without knowing their classes: objects, lists, tuples,
// references, nulls and texts are read from a text stream and written to an output
// stream, which yields the canonical form of any text. Always ends: input that
// makes no progress is consumed a character at a time and counted as an error.
class TextInputDataStream;
class OutputDataStream;
class TextOutputDataStream;

// One value at the input's current level.
void CopyTextValue(TextInputDataStream& in, OutputDataStream& out);
// Every top-level value until the end of the text, each followed by a line feed.
// Returns the input's error count.
int CopyTextValues(TextInputDataStream& in, TextOutputDataStream& out);
