# cmake -DOUTPUT=file.cpp -DINPUTS="a.tpl|b.tpl" -P embed_templates.cmake
# Writes a C++ source holding each notice template file as a text (line
# ends as CR LF, as the templates are read), so the program has every
# shipped wording built in when a file is missing from its folder.
set(body "")
string(REPLACE "|" ";" inputs "${INPUTS}")
foreach(input IN LISTS inputs)
  get_filename_component(name "${input}" NAME)
  file(READ "${input}" text)
  string(REPLACE "\r" "" text "${text}")
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\r\\n\"\n     \"" text "${text}")
  string(APPEND body "    {\"${name}\",\n     \"${text}\"},\n")
endforeach()
set(content "// Generated from protocols/templates/ by cmake/embed_templates.cmake.
#include \"protocols/notice_templates_builtin.h\"

const BuiltInNoticeTemplateEntry kBuiltInNoticeTemplates[] = {
${body}};
const unsigned kBuiltInNoticeTemplateCount = sizeof kBuiltInNoticeTemplates / sizeof kBuiltInNoticeTemplates[0];
")
file(WRITE "${OUTPUT}.new" "${content}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
