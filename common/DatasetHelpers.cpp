/*
 * Nulls a field of the current record by storing an invalid QVariant.
 */
#include "common/DatasetHelpers.h"

#include "platform/db/Dataset.h"

#include <QVariant>

void SetFieldNull(Dataset &dataset, const QString &fieldName)
{
    dataset.setValue(fieldName, QVariant());
}
