// Scripted answers for the user interface: when the environment variable SHELF_UI_SCRIPT names
// a file, no window is shown. Every message box or dialog that waits for the user takes the next
// answer line of that file, and every box or dialog appends one record to the file named by
// SHELF_UI_TRANSCRIPT (when that variable is set).
//
// Script file (UTF-8), one answer per line, read in order:
//   answer[<TAB>field1[<TAB>field2 ...]]
// - answer: one of ok, cancel, yes, no, abort, retry, ignore, tryagain, continue (any case);
// - fields: the values a dialog with fields takes (the credentials dialog: user id, then
//   password); a field missing from the line leaves the dialog's pre-filled value;
// - empty lines and lines beginning with "#" are skipped; a line may end with "\r\n";
// - inside a field, "\t", "\n", "\r" and "\\" stand for a tab, a line feed, a carriage return
//   and a backslash.
// An answer missing from the file (the file ended, or cannot be read) counts as cancel. An answer
// that the box has no button for counts as the box's declining answer. The position in the file
// is kept for the process; naming another file starts again at its first line.
//
// Transcript file (UTF-8), one record per line, fields separated by tabs and escaped as above:
//   messagebox <caption> <text> <answer> <style as 0x%08x>
//   proxy      <caption> <text> <answer> <user id> <password: "(hidden)" or empty>
//   download   <caption> <text> <result>  <progress position>
//   progress   <caption> <text> <result>  <second text> <progress position>
// For a message box and the credentials dialog the answer is the word of the button that ended
// it; the two dialogs without buttons give their ending result as a decimal number and the texts
// they showed last. The credentials dialog writes the values it hands back to its caller; the
// password itself is never written.
#pragma once

#include <string>
#include <vector>

namespace platform::ui {

// One answer line of the script.
struct ScriptAnswer {
    bool present = false;             // false: the file had no further answer
    std::string answer;               // lower case
    std::vector<std::string> fields;  // unescaped
};

// True when SHELF_UI_SCRIPT is set and not empty: nothing is shown.
bool ScriptActive();

// The next answer line of the script (thread-safe).
ScriptAnswer NextScriptAnswer();

// Appends one record to the transcript when SHELF_UI_TRANSCRIPT is set (thread-safe; the file is
// opened and closed for every record). Failures to write are ignored.
void AppendTranscript(const std::vector<std::string>& fields);

// Starts the current script again at its first line.
void RestartScript();

// The escaping of the two files: a field with "\\", "\t", "\n", "\r" written as escapes, and back.
std::string EscapeScriptField(const std::string& text);
std::string UnescapeScriptField(const std::string& text);

// Splits one line at its tabs and unescapes every field.
std::vector<std::string> SplitScriptLine(const std::string& line);

}  // namespace platform::ui
