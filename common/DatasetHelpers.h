#pragma once
// Small routines over a Dataset that the program's code shares.

#include <QString>

class Dataset;

// Sets the field of the current record to null. The dataset must be in edit or
// insert state; an unknown field raises DbError(FieldNotFound).
void SetFieldNull(Dataset &dataset, const QString &fieldName);
