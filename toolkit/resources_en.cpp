// toolkit/resources_en.cpp - English texts of the window classes.
#include "platform/string_resources.h"

namespace {

// Several window classes look their texts up here by the numbers named in toolkit_resources.h, so
// a number changed in one place must be changed in the other. The rows 26623 to 26628 must stay in
// this order without gaps, because the name of an action type is found by adding the type to
// 26623: type 2 gives 26625, "open". The "%s" in 26523 and 26631 is filled in later, and "&" marks
// a menu item's key letter.
const platform::StringResource kTexts[] = {
    {26520, "open"},
    {26521, "edit"},
    {26522, "print"},
    {26523, "mailto:%s"},
    {26623, "no action"},
    {26624, "window message"},
    {26625, "open"},
    {26626, "edit"},
    {26627, "print"},
    {26628, "new mail"},
    {26629, "The link could not be followed."},
    {26630, "The link has an action this program does not know."},
    {26631, "The window did not take the %s action of the link."},
    {26632, "There is not enough memory or resources to follow the link."},
    {26633, "The folder of the link's target does not exist."},
    {26634, "The link's target does not exist."},
    {26635, "The program for the link's target cannot be run."},
    {26636, "Access to the link's target is not allowed."},
    {26637, "The program set for this kind of file is not complete."},
    {26638, "The program for the link's target is busy."},
    {26639, "The program for the link's target did not answer as expected."},
    {26640, "The program for the link's target did not answer in time."},
    {26641, "A part the link's program needs is missing."},
    {26642, "No program is set to open this kind of target."},
    {26643, "There was not enough memory to follow the link."},
    {26644, "The link's target is in use by another program."},
    {26531, "&Delete"},
    {26532, "&Properties..."},
    {26533, "&Rarely used"},
    {26534, "Separator &before"},
    {26535, "Separator &after"},
    {26585, "&Delete"},
    {26586, "&Properties..."},
    {26587, "&Hide text"},
    {26588, "&Show text"},
    {26589, "Separator &before"},
    {26590, "Separator &after"},
};

// Takes the texts during static initialisation, before main runs, so kTexts has to stay declared
// above it.
const platform::StringTable kTable(kTexts);

}  // namespace
