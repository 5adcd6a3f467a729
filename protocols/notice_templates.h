// protocols/notice_templates.h - the texts of the notices the server writes
// itself (returns, delay warnings, flood and disk warnings...).
// Contract: a notice template is the file of its name in the program's
// folder (found without regard to case when the exact name is missing),
// read with every line end made CR LF. When the file cannot be read the
// template shipped with the program is used instead and the fall-back is
// logged, so a notice always has a text: a missing file never makes the
// server drop the news of a lost message. Any thread.
#pragma once
#include <string>
#include <vector>

// The template's text: the file's, else the built-in one. false (text
// empty, logged) only for a name that has no built-in text either.
bool ReadNoticeTemplate(const std::string& name, std::string& text);
// The same for a template given by its full path: the built-in text is the
// one of the path's file name.
bool ReadNoticeTemplateFile(const std::string& path, std::string& text);
// The built-in text of a template ("DSN.tpl"); "" when there is none.
std::string BuiltInNoticeTemplate(const std::string& name);
// The names of the shipped templates.
std::vector<std::string> ShippedNoticeTemplates();
