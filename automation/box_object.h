// automation/box_object.h - the box object: one object per store box that
// answers IBox and the kind interface of its box's type.
// Contract: a kind interface is answered (by the kind method or by
// QueryInterface) only while the box has that kind's type and carries that
// kind's data; every kind member tests it again and answers S_FALSE
// otherwise, since a walk (IDomain::GetNextBox) can move the object to a
// box of another type.
#pragma once
#include "automation/ardentix_objects.h"
