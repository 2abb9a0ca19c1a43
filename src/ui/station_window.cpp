#include "ui/station_window.h"

void ui_actions_clear(Ui_Actions& a) { a = Ui_Actions{}; }

void dock_modal(const Ui_Frame_Input&, Ui_Actions&) {}
