#pragma once

#include "VeltranaPhone/VirtualControllerUI/ControllerModel.h"
#include "VeltranaPhone/VirtualControllerUI/Overlay/ControllerElementsModel.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QQmlEngine>
#include <QSizeF>
#include <QStringList>
#include <QVariantList>

#include <optional>

namespace veltrana {

// Lets QML see ControllerModel as a type; the stream screen creates and owns the model.
struct ControllerModelForeign
{
    Q_GADGET
    QML_FOREIGN(veltrana::ControllerModel)
    QML_NAMED_ELEMENT(ControllerModel)
    QML_UNCREATABLE("The stream screen owns the controller model.")
};

// What the overlay, the editor canvas and the tool bar read from and do to the controller model,
// in values QML can bind to. The overlay sets `canvasSize` and `onScreen`; gyro aiming follows
// them and the editing state here, so the rule holds without a window.
class ControllerViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(veltrana::ControllerModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(veltrana::ControllerElementsModel *elements READ elements CONSTANT)
    // Where the controls sit on the canvas (rects), for what must stay clear of them; changes
    // only when one moves, grows, comes or goes, not on every touch.
    Q_PROPERTY(QVariantList controlFrames READ controlFrames NOTIFY controlFramesChanged)
    Q_PROPERTY(QSizeF canvasSize READ canvasSize WRITE setCanvasSize NOTIFY canvasSizeChanged)
    Q_PROPERTY(bool onScreen READ isOnScreen WRITE setOnScreen NOTIFY onScreenChanged)
    Q_PROPERTY(bool editing READ isEditing NOTIFY editingChanged)
    Q_PROPERTY(int buttons READ buttons NOTIFY inputChanged)
    Q_PROPERTY(double opacity READ opacity WRITE setOpacity NOTIFY layoutChanged)
    Q_PROPERTY(bool floatingSticks READ floatingSticks WRITE setFloatingSticks NOTIFY layoutChanged)
    Q_PROPERTY(bool snapToGrid READ snapToGrid WRITE setSnapToGrid NOTIFY snapToGridChanged)
    Q_PROPERTY(bool trackpadEnabled READ trackpadEnabled WRITE setTrackpadEnabled NOTIFY trackpadEnabledChanged)
    Q_PROPERTY(QString selectedId READ selectedId WRITE setSelectedId NOTIFY selectionChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedName READ selectedName NOTIFY selectionChanged)
    Q_PROPERTY(double selectedScale READ selectedScale NOTIFY selectionChanged)
    Q_PROPERTY(bool gyroEnabled READ gyroEnabled NOTIFY layoutChanged)
    Q_PROPERTY(QString gyroMode READ gyroMode WRITE setGyroMode NOTIFY layoutChanged)
    Q_PROPERTY(QString gyroActivation READ gyroActivation WRITE setGyroActivation NOTIFY layoutChanged)
    Q_PROPERTY(double gyroSensitivity READ gyroSensitivity WRITE setGyroSensitivity NOTIFY layoutChanged)
    Q_PROPERTY(bool gyroInvertHorizontal READ gyroInvertHorizontal WRITE setGyroInvertHorizontal NOTIFY layoutChanged)
    Q_PROPERTY(bool gyroInvertVertical READ gyroInvertVertical WRITE setGyroInvertVertical NOTIFY layoutChanged)
    Q_PROPERTY(QString saveError READ saveError NOTIFY saveErrorChanged)
    Q_PROPERTY(QStringList kindNames READ kindNames CONSTANT)

public:
    static constexpr double gridSpacing = 32;

    explicit ControllerViewModel(QObject *parent = nullptr);
    ~ControllerViewModel() override;

    [[nodiscard]] ControllerModel *model() const { return m_model; }
    void setModel(ControllerModel *model);
    [[nodiscard]] ControllerElementsModel *elements() { return &m_elements; }
    [[nodiscard]] QVariantList controlFrames() const;
    [[nodiscard]] QSizeF canvasSize() const { return m_canvasSize; }
    void setCanvasSize(QSizeF size);
    [[nodiscard]] bool isOnScreen() const { return m_onScreen; }
    void setOnScreen(bool onScreen);

    [[nodiscard]] bool isEditing() const;
    [[nodiscard]] int buttons() const;
    [[nodiscard]] double opacity() const;
    void setOpacity(double opacity);
    [[nodiscard]] bool floatingSticks() const;
    void setFloatingSticks(bool on);
    [[nodiscard]] bool snapToGrid() const;
    void setSnapToGrid(bool on);
    [[nodiscard]] bool trackpadEnabled() const;
    void setTrackpadEnabled(bool on);
    [[nodiscard]] QString selectedId() const;
    void setSelectedId(const QString &id);
    [[nodiscard]] bool hasSelection() const { return selectedElement() != nullptr; }
    [[nodiscard]] QString selectedName() const;
    [[nodiscard]] double selectedScale() const;
    [[nodiscard]] bool gyroEnabled() const;
    [[nodiscard]] QString gyroMode() const;
    void setGyroMode(const QString &mode);
    [[nodiscard]] QString gyroActivation() const;
    void setGyroActivation(const QString &activation);
    [[nodiscard]] double gyroSensitivity() const;
    void setGyroSensitivity(double sensitivity);
    [[nodiscard]] bool gyroInvertHorizontal() const;
    void setGyroInvertHorizontal(bool on);
    [[nodiscard]] bool gyroInvertVertical() const;
    void setGyroInvertVertical(bool on);
    [[nodiscard]] QString saveError() const;
    [[nodiscard]] QStringList kindNames() const;

    // ---- Editor ----------------------------------------------------------------------------
    Q_INVOKABLE void beginEditing();
    Q_INVOKABLE bool commitEditing();
    Q_INVOKABLE void cancelEditing();
    Q_INVOKABLE void resetToDefault();
    Q_INVOKABLE void deleteSelected();
    // An entry of `kindNames`.
    Q_INVOKABLE void addKind(int index);
    // The centre of the element's frame on the model's canvas: where a drag of it starts.
    Q_INVOKABLE QPointF elementCenter(const QString &id) const;
    Q_INVOKABLE double elementScale(const QString &id) const;
    Q_INVOKABLE void moveElement(const QString &id, double x, double y);
    Q_INVOKABLE void resizeElement(const QString &id, double scale);
    // The handle turns the mean of its drag's two components into a step of the kind's base width,
    // so a drag of d points outwards widens the control by 2 × d points.
    Q_INVOKABLE double handleScale(const QString &id, double startScale, double dx, double dy) const;
    // A pinch on the empty canvas resizes the selection from its scale when the pinch began.
    Q_INVOKABLE void pinchChanged(double magnification);
    Q_INVOKABLE void pinchEnded();

signals:
    void modelChanged();
    void canvasSizeChanged();
    void onScreenChanged();
    void editingChanged();
    void inputChanged();
    void layoutChanged();
    void snapToGridChanged();
    void trackpadEnabledChanged();
    void selectionChanged();
    void saveErrorChanged();
    void controlFramesChanged();

private:
    [[nodiscard]] const ControlElement *selectedElement() const;
    [[nodiscard]] const ControlElement *elementFor(const QString &id) const;
    void editGyro(const std::function<void(GyroSettings &)> &edit);
    void refreshRows();
    void applyGyro();

    QPointer<ControllerModel> m_model;
    ControllerElementsModel m_elements;
    QList<QRectF> m_controlFrames;
    QSizeF m_canvasSize{0, 0};
    bool m_onScreen = false;
    // What this view last asked of the model's gyro; none before it came on screen.
    std::optional<bool> m_gyroRequested;
    std::optional<double> m_pinchStartScale;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace veltrana
