// The table of drive models that --model names.
#include "model.h"

#include <QStringList>

// Each model lives in its own file; one line here declares it and one line below lists it.
extern const model_t deltaVfdModel;
extern const model_t huanyangGtModel;
extern const model_t toshibaVfS11Model;

// AutomationDirect, Schneider, ABB, Huanyang H100, Hitachi.
extern const model_t automationdirectGs2Model;
extern const model_t automationdirectGs4Model;
extern const model_t schneiderAtv12Model;
extern const model_t abbAcs355Model;
extern const model_t abbAcs580Model;
extern const model_t huanyangH100Model;
extern const model_t hitachiWj200Model;

static const model_t *const models[] = {
    &deltaVfdModel,
    &huanyangGtModel,
    &toshibaVfS11Model,

    &automationdirectGs2Model, // DURApulse GS2
    &automationdirectGs4Model, // DURApulse GS4
    &schneiderAtv12Model,      // Altivar ATV12 and ATV320
    &abbAcs355Model,           // ACS355, ABB Drives profile
    &abbAcs580Model,           // ACS580, ABB Drives profile
    &huanyangH100Model,        // H100
    &hitachiWj200Model,        // WJ200 and Omron MX2
};

const model_t *find_model(const QString &name)
{
    for (const model_t *model : models) {
        if (model && name == QLatin1String(model->name))
            return model;
    }
    return nullptr;
}

QString model_names()
{
    QStringList names;
    for (const model_t *model : models) {
        if (model)
            names.append(QLatin1String(model->name));
    }
    names.sort();
    return names.isEmpty() ? QStringLiteral("none") : names.join(", ");
}
