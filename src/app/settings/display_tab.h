#pragma once
// The tab "Darstellung": the user's name on their bubbles, the three chat colours (buttons that show
// their colour and open the colour chooser), the chat font size, the live preview of the words being
// spoken ("Live-Vorschau", for the user's words a switch of its own) and whether every call is saved. Edits
// the dialog's values in place. GUI thread only.
#include <QWidget>
#include <string>

#include "app/settings/settings_values.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace talmirone::settings {

class DisplayTab : public QWidget {
    Q_OBJECT
public:
    DisplayTab(EditedValues& values, QWidget* parent = nullptr);

    // Fill colours from the three colour values, text colours by contrast. A colour the toolkit
    // cannot show is drawn in its default, the other buttons keep theirs.
    void update_button_colours();
    // Opens the colour chooser for `value`; a confirmed colour replaces it and recolours the buttons.
    void choose_colour_and_update(std::string& value, QPushButton* button);

    QLineEdit* name_field = nullptr;
    QPushButton* caller_button = nullptr;
    QPushButton* user_button = nullptr;
    QPushButton* bg_button = nullptr;
    QSlider* font_slider = nullptr;
    QLabel* font_value_label = nullptr;
    QCheckBox* auto_save_box = nullptr;
    QCheckBox* live_preview_box = nullptr;
    QCheckBox* live_preview_user_box = nullptr;  // the user's drafts; usable while live_preview_box is on

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _on_name_changed();
    void _on_font_size_changed();
    // The colour buttons' captions at the chat size, smaller where a caption would not fit.
    void _fit_button_fonts();

    EditedValues& values_;
};

// The middle button's caption: the name, or "Ich" when it is empty; long names are cut for display.
QString user_button_caption(const std::string& name);

}  // namespace talmirone::settings
