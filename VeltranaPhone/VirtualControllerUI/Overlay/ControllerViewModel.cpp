/*
 * Stands between the overlay's interface and a ControllerModel that can be swapped or absent.
 * Interface calls go down to the model, whose signals come back relayed under this object's own
 * names; reads without a model return neutral defaults. Layout, input and canvas changes also
 * rebuild the element rows and the list of control frames. Gyro aiming is requested from here,
 * depending on whether the overlay is on screen, the editor is closed and the layout has a gyro
 * mode other than off.
 */
#include "VeltranaPhone/VirtualControllerUI/Overlay/ControllerViewModel.h"

#include "VeltranaPhone/VirtualControllerUI/Overlay/ControlKindText.h"

#include <algorithm>

namespace veltrana {

namespace {

// A size counts as usable only when both sides are above zero; an empty or not yet laid out canvas
// does not.
bool positive(QSizeF size)
{
    return size.width() > 0 && size.height() > 0;
}

} // namespace

ControllerViewModel::ControllerViewModel(QObject *parent) : QObject(parent), m_elements(this) {}

ControllerViewModel::~ControllerViewModel()
{
    // Leaving the screen stops aiming, so no gyro contribution outlives the overlay.
    if (m_model && m_gyroRequested.value_or(false))
        m_model->setGyroRunning(false);
}

// Swaps the model in a fixed order: cut the old connections, stop the gyro this object started,
// forget per-model state, then connect and refresh. A null model is allowed and leaves no rows.
void ControllerViewModel::setModel(ControllerModel *model)
{
    if (m_model == model)
        return;
    // Only the recorded connections are cut; without this the old model would go on driving the
    // rows and the gyro.
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    if (m_model && m_gyroRequested.value_or(false))
        m_model->setGyroRunning(false);
    // The new model has received no gyro request yet, so the remembered one must not suppress the
    // first call in applyGyro. A pinch begun on the old model's element is dropped too.
    m_gyroRequested.reset();
    m_pinchStartScale.reset();
    m_model = model;

    if (model) {
        // Connects one model signal to one or more signals of this object, emitted in the order
        // given, and records the connection for the next swap.
        const auto relay = [this, model](auto signal, auto... relayed) {
            m_connections.append(connect(model, signal, this, [this, relayed...] { (emit(this->*relayed)(), ...); }));
        };
        // The selected name and scale are read from the layout's element, so a layout change must
        // also announce the selection.
        relay(&ControllerModel::layoutChanged, &ControllerViewModel::layoutChanged, &ControllerViewModel::selectionChanged);
        relay(&ControllerModel::inputChanged, &ControllerViewModel::inputChanged);
        relay(&ControllerModel::editingChanged, &ControllerViewModel::editingChanged);
        relay(&ControllerModel::snapToGridChanged, &ControllerViewModel::snapToGridChanged);
        relay(&ControllerModel::trackpadEnabledChanged, &ControllerViewModel::trackpadEnabledChanged);
        relay(&ControllerModel::selectedIDChanged, &ControllerViewModel::selectionChanged);
        relay(&ControllerModel::saveErrorChanged, &ControllerViewModel::saveErrorChanged);
        // Frames depend on the layout and the canvas, active faces and stick visuals on the input,
        // so each of the three rebuilds the rows.
        for (auto signal : {&ControllerModel::layoutChanged, &ControllerModel::inputChanged, &ControllerModel::canvasSizeChanged})
            m_connections.append(connect(model, signal, this, &ControllerViewModel::refreshRows));
        m_connections.append(connect(model, &ControllerModel::layoutChanged, this, &ControllerViewModel::applyGyro));
        m_connections.append(connect(model, &ControllerModel::editingChanged, this, &ControllerViewModel::applyGyro));
        m_connections.append(connect(model, &QObject::destroyed, this, [this] { m_elements.update({}); }));
        // The canvas may have been measured before a model was set; the stored size is handed over
        // now because setCanvasSize ignores a repeat of the same size.
        if (positive(m_canvasSize))
            model->updateCanvasSize(m_canvasSize);
    }
    refreshRows();
    applyGyro();
    // Every bound value may differ under the new model, or fall back to its default without one,
    // so all of them are announced, after rows and gyro are up to date.
    emit modelChanged();
    emit layoutChanged();
    emit inputChanged();
    emit editingChanged();
    emit snapToGridChanged();
    emit trackpadEnabledChanged();
    emit selectionChanged();
    emit saveErrorChanged();
}

void ControllerViewModel::setCanvasSize(QSizeF size)
{
    if (m_canvasSize == size)
        return;
    m_canvasSize = size;
    // An empty size is stored but not passed on; the model keeps its last size, and refreshRows
    // uses that one meanwhile.
    if (m_model && positive(size))
        m_model->updateCanvasSize(size);
    refreshRows();
    emit canvasSizeChanged();
}

void ControllerViewModel::setOnScreen(bool onScreen)
{
    if (m_onScreen == onScreen)
        return;
    m_onScreen = onScreen;
    applyGyro();
    emit onScreenChanged();
}

// Works out whether the gyro should run and calls the model only when the answer changes.
// m_gyroRequested holds the last request; empty means none is in force, either because the overlay
// is off screen or because the model is new.
void ControllerViewModel::applyGyro()
{
    if (!m_model)
        return;
    if (!m_onScreen) {
        // Stops only a gyro requested from here. Clearing the request afterwards makes the return
        // to the screen send a fresh one.
        if (m_gyroRequested.value_or(false))
            m_model->setGyroRunning(false);
        m_gyroRequested.reset();
        return;
    }
    const ControllerLayout &layout = m_model->layout();
    // A layout without gyro settings counts as off, and the editor pauses aiming whatever the mode
    // is.
    const bool wanted = !m_model->isEditing() && layout.gyroSettings && layout.gyroSettings->mode != GyroOutputMode::off;
    // An empty request equals neither true nor false, so the first pass on screen reaches the
    // model even when the answer is false.
    if (m_gyroRequested == wanted)
        return;
    m_gyroRequested = wanted;
    m_model->setGyroRunning(wanted);
}

void ControllerViewModel::refreshRows()
{
    if (!m_model) {
        m_elements.update({});
    } else {
        // The faces follow the size of this layout pass, also before the model has taken it.
        const QSizeF canvas = positive(m_canvasSize) ? m_canvasSize : m_model->canvasSize();
        m_elements.update(ControllerElementsModel::rowsFor(m_model->layout(), m_model->input(), canvas));
    }
    QList<QRectF> frames;
    frames.reserve(qsizetype(m_elements.rows().size()));
    for (const ControllerElementsModel::Row &row : m_elements.rows())
        frames.append(row.frame);
    // Input changes come through here as well, but a press or stick move leaves the frames equal,
    // so listeners hear only of real changes in geometry or order.
    if (frames == m_controlFrames)
        return;
    m_controlFrames = std::move(frames);
    Q_EMIT controlFramesChanged();
}

// Wraps each rectangle in a QVariant so that QML can read the list; the order is that of the rows.
QVariantList ControllerViewModel::controlFrames() const
{
    QVariantList frames;
    frames.reserve(m_controlFrames.size());
    for (const QRectF &frame : m_controlFrames)
        frames.append(frame);
    return frames;
}

// ---- Reads and bindings ----------------------------------------------------------------------

bool ControllerViewModel::isEditing() const
{
    return m_model && m_model->isEditing();
}

int ControllerViewModel::buttons() const
{
    return m_model ? m_model->input().state().buttons.rawValue() : 0;
}

double ControllerViewModel::opacity() const
{
    return m_model ? m_model->layout().opacity : 1.0;
}

void ControllerViewModel::setOpacity(double opacity)
{
    if (m_model)
        m_model->setLayoutOpacity(opacity);
}

bool ControllerViewModel::floatingSticks() const
{
    return m_model && m_model->layout().floatingSticks;
}

void ControllerViewModel::setFloatingSticks(bool on)
{
    if (m_model)
        m_model->setFloatingSticks(on);
}

bool ControllerViewModel::snapToGrid() const
{
    return m_model && m_model->snapToGrid();
}

void ControllerViewModel::setSnapToGrid(bool on)
{
    if (m_model)
        m_model->setSnapToGrid(on);
}

bool ControllerViewModel::trackpadEnabled() const
{
    return m_model && m_model->isTrackpadEnabled();
}

void ControllerViewModel::setTrackpadEnabled(bool on)
{
    if (m_model)
        m_model->setTrackpadEnabled(on);
}

// Gives an empty string also when the selected ID has no element in the layout. The form without
// braces matches ElementIdRole, so the two can be compared as text.
QString ControllerViewModel::selectedId() const
{
    const ControlElement *element = selectedElement();
    return element ? element->id.toString(QUuid::WithoutBraces) : QString();
}

void ControllerViewModel::setSelectedId(const QString &id)
{
    if (!m_model)
        return;
    const QUuid uuid(id);
    // Text that is empty or not a UUID parses to a null UUID, which clears the selection.
    m_model->setSelectedID(uuid.isNull() ? std::nullopt : std::optional(uuid));
}

// The pointer refers into the model's layout, so it is for immediate use and must not be kept
// across a layout change.
const ControlElement *ControllerViewModel::selectedElement() const
{
    if (!m_model || !m_model->selectedID())
        return nullptr;
    return m_model->layout().element(*m_model->selectedID());
}

const ControlElement *ControllerViewModel::elementFor(const QString &id) const
{
    const QUuid uuid(id);
    return m_model && !uuid.isNull() ? m_model->layout().element(uuid) : nullptr;
}

QString ControllerViewModel::selectedName() const
{
    const ControlElement *element = selectedElement();
    return element ? localizedKindName(element->kind) : QString();
}

double ControllerViewModel::selectedScale() const
{
    const ControlElement *element = selectedElement();
    return element ? element->scale : 1.0;
}

bool ControllerViewModel::gyroEnabled() const
{
    return m_model && m_model->layout().gyroSettings && m_model->layout().gyroSettings->mode != GyroOutputMode::off;
}

QString ControllerViewModel::gyroMode() const
{
    return rawValue(m_model ? m_model->layout().gyro().mode : GyroOutputMode::off);
}

// Shared path of the gyro setters: it copies the current settings, lets the caller change one
// field and writes the whole set back, so the other fields keep their values.
void ControllerViewModel::editGyro(const std::function<void(GyroSettings &)> &edit)
{
    if (!m_model)
        return;
    GyroSettings settings = m_model->layout().gyro();
    const GyroSettings before = settings;
    edit(settings);
    // Opening and closing the panel must leave a layout without gyro settings as it was.
    if (settings == before)
        return;
    m_model->setGyroSettings(settings);
}

void ControllerViewModel::setGyroMode(const QString &mode)
{
    // Text that names no known mode is ignored and the current mode stays.
    if (const auto parsed = gyroOutputModeFromRaw(mode))
        editGyro([&](GyroSettings &settings) { settings.mode = *parsed; });
}

QString ControllerViewModel::gyroActivation() const
{
    return rawValue(m_model ? m_model->layout().gyro().activation : GyroActivation::always);
}

void ControllerViewModel::setGyroActivation(const QString &activation)
{
    if (const auto parsed = gyroActivationFromRaw(activation))
        editGyro([&](GyroSettings &settings) { settings.activation = *parsed; });
}

double ControllerViewModel::gyroSensitivity() const
{
    return m_model ? m_model->layout().gyro().sensitivity : 1.0;
}

void ControllerViewModel::setGyroSensitivity(double sensitivity)
{
    editGyro([&](GyroSettings &settings) { settings.sensitivity = sensitivity; });
}

bool ControllerViewModel::gyroInvertHorizontal() const
{
    return m_model && m_model->layout().gyro().invertHorizontal;
}

void ControllerViewModel::setGyroInvertHorizontal(bool on)
{
    editGyro([&](GyroSettings &settings) { settings.invertHorizontal = on; });
}

bool ControllerViewModel::gyroInvertVertical() const
{
    return m_model && m_model->layout().gyro().invertVertical;
}

void ControllerViewModel::setGyroInvertVertical(bool on)
{
    editGyro([&](GyroSettings &settings) { settings.invertVertical = on; });
}

QString ControllerViewModel::saveError() const
{
    return m_model ? m_model->saveError() : QString();
}

// The order is that of ControlKind::allCases, and addKind takes a position in this list.
QStringList ControllerViewModel::kindNames() const
{
    QStringList names;
    for (const ControlKind &kind : ControlKind::allCases())
        names.append(localizedKindName(kind));
    return names;
}

// ---- Editor ------------------------------------------------------------------------------------

void ControllerViewModel::beginEditing()
{
    if (m_model)
        m_model->beginEditing();
}

bool ControllerViewModel::commitEditing()
{
    return m_model && m_model->commitEditing();
}

void ControllerViewModel::cancelEditing()
{
    if (m_model)
        m_model->cancelEditing();
}

void ControllerViewModel::resetToDefault()
{
    if (m_model)
        m_model->resetToDefault();
}

void ControllerViewModel::deleteSelected()
{
    if (m_model)
        m_model->deleteSelected();
}

void ControllerViewModel::addKind(int index)
{
    const auto &kinds = ControlKind::allCases();
    // An index outside the list, such as -1 for no choice, adds nothing.
    if (m_model && index >= 0 && index < static_cast<int>(kinds.size()))
        m_model->addElement(kinds[static_cast<size_t>(index)]);
}

QPointF ControllerViewModel::elementCenter(const QString &id) const
{
    const ControlElement *element = elementFor(id);
    // A found element implies a model, so no second null check is needed. The centre is measured
    // on the model's canvas size.
    return element ? element->frame(m_model->canvasSize()).center() : QPointF();
}

double ControllerViewModel::elementScale(const QString &id) const
{
    const ControlElement *element = elementFor(id);
    return element ? element->scale : 1.0;
}

void ControllerViewModel::moveElement(const QString &id, double x, double y)
{
    if (m_model)
        m_model->moveElement(QUuid(id), QPointF(x, y));
}

void ControllerViewModel::resizeElement(const QString &id, double scale)
{
    if (m_model)
        m_model->resizeElement(QUuid(id), scale);
}

// Computes the scale for a dragged resize handle without applying it. The result is not limited
// here, and an unknown ID returns the start scale.
double ControllerViewModel::handleScale(const QString &id, double startScale, double dx, double dy) const
{
    const ControlElement *element = elementFor(id);
    if (!element)
        return startScale;
    // Averages both directions and counts the pull twice against the unscaled width: from scale 1
    // with a base width of 60, a drag of (10, 20) gives d = 15 and a scale of 1 + 30 / 60 = 1.5.
    // Pulling up and left gives a negative d and shrinks the control.
    const double d = (dx + dy) / 2;
    return startScale + 2 * d / element->kind.baseSize().width();
}

void ControllerViewModel::pinchChanged(double magnification)
{
    const ControlElement *element = selectedElement();
    if (!element)
        return;
    // Magnification is relative to the start of the gesture, so the scale is captured once. From
    // 1.2, factors 1.5 and then 1.1 ask for 1.8 and then 1.32; multiplying the current scale would
    // compound them to 1.98.
    if (!m_pinchStartScale)
        m_pinchStartScale = element->scale;
    m_model->resizeElement(element->id, *m_pinchStartScale * magnification);
}

// Must follow each pinch, or the next one would start from the old scale.
void ControllerViewModel::pinchEnded()
{
    m_pinchStartScale.reset();
}

} // namespace veltrana
