#pragma once

#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/ui/settings/selection/SettingSelection.h"

#include <QPointer>

#include <functional>

// How a settings row reaches its field of the one StreamSettings record the games view model
// holds: a write replaces that field of the record at once (every observer of the record is
// told); storing it is the shell's job, which saves after every change.
namespace veltrana {

// Changes the view model's record in place through `change`.
inline void editStreamSettings(GamesViewModel *viewModel, const std::function<void(StreamSettings &)> &change)
{
    if (!viewModel)
        return;
    StreamSettings settings = viewModel->streamSettings();
    change(settings);
    viewModel->setStreamSettings(settings);
}

// Binds `selection` to one field of the record and keeps it current as the record changes.
template <typename Value>
void bindStreamSetting(SettingSelection *selection, GamesViewModel *viewModel, Value StreamSettings::*field)
{
    QPointer<GamesViewModel> model(viewModel);
    selection->bind<Value>([model, field] { return model ? model->streamSettings().*field : Value{}; },
                           [model, field](Value value) {
                               editStreamSettings(model, [&](StreamSettings &settings) { settings.*field = value; });
                           });
    QObject::connect(viewModel, &GamesViewModel::streamSettingsChanged, selection, &SettingSelection::refresh);
}

} // namespace veltrana
