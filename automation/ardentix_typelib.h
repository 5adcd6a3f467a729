// automation/ardentix_typelib.h - the type library of Ardentix (ARDENTIXLib
// 1.0): its enumerations, the tables of its fifteen interfaces (declared
// beside each interface as TypeInfoOf) and its fifteen classes.
// Contract: built on first use, then constant.
#pragma once
#include "automation/ardentix_interfaces.h"
#include "automation/dispatch_table.h"

const TypeLibInfo& ArdentixTypeLib();
