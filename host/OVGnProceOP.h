// OVGnProceOP: the session variables of the host and the base form of process modules.
#pragma once

#include "host/OVeloraOPR.Controls.h"
#include "host/OVeloraOPR.Remote.h"
#include "platform/rtl/export.h"
#include "platform/rtl/stringlist.h"
#include "platform/ui/button.h"
#include "platform/ui/form.h"
#include "platform/ui/gauge.h"
#include "platform/ui/panel.h"
#include "platform/ui/scrollbox.h"

#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <vector>

class QLabel;

// Session values handed over by the client.
CZ_EXPORT extern QString gStProtocolo;
CZ_EXPORT extern QString gStAliasCnx;
CZ_EXPORT extern QString gStParSrv;
CZ_EXPORT extern QString gStParUsu;
CZ_EXPORT extern QString gStParPas;
CZ_EXPORT extern QString gStParEmp;
CZ_EXPORT extern QString gStParHpv;
CZ_EXPORT extern rtl::TStringList* gSlParams; // starts as an empty list of the package
CZ_EXPORT extern QString gStVersionCliente;
CZ_EXPORT extern QString gStFechaCliente;
CZ_EXPORT extern QString gStServerGUID;
CZ_EXPORT extern QString gStServerName;
CZ_EXPORT extern QString gStServerGUIDNet;
CZ_EXPORT extern QString gStServerNameNet;
CZ_EXPORT extern QString gStPublicKeyToken;
// Values of the module and of the session on the server.
CZ_EXPORT extern QString gStNombProg;
CZ_EXPORT extern QString gStCodiUsua;    // the user as the server spells it (set at login)
CZ_EXPORT extern QString gStPassUsua;    // the session's password (taken from gStParPas at login)
CZ_EXPORT extern QString gStTipoUsuario; // the user type (the server may update it)
CZ_EXPORT extern QString gStCodiEmpr;    // the selected company as text
CZ_EXPORT extern int gInSessionID;       // the server's session id (set at login)
CZ_EXPORT extern QString gStDriver;      // the database kind, when the client knows it

// A picture box (the product logo).
class CZ_EXPORT TVImagen : public ui::TControl {
public:
    explicit TVImagen(rtl::TComponent* owner);
    // Loads an image from its bytes (PNG, JPEG, BMP); false when they do not read (the picture clears).
    bool LoadFromBytes(const QByteArray& bytes);
    void Clear();
    bool Empty() const;
    bool Stretch = true;
    QLabel* Picture() const;
};

class CZ_EXPORT TFrmFormaProcesos : public ui::TForm {
public:
    explicit TFrmFormaProcesos(rtl::TComponent* owner);
    ~TFrmFormaProcesos() override;

    // Handlers; a derived form overrides them and calls these (FormCreate after its own set-up).
    // FormCreate connects DCOMCnction from the session values (raises when the login fails), reads
    // the companies granted to the user into the company selector and selects the initial one:
    // gStParEmp, which must be a company granted to the user (raises otherwise), or the first granted
    // one when gStParEmp is empty; cmbEmpresaChange runs for it.
    virtual void FormCreate(rtl::TComponent* sender);
    virtual void FormResize(rtl::TComponent* sender);
    // The chosen company goes into the application's Tag and gStCodiEmpr; CdsGnEmpre moves to it.
    virtual void cmbEmpresaChange(rtl::TComponent* sender);

    // The size the client gives the form (width and height of its window), and the height alone.
    void CambiarTamano(int pInAncho, int pInAlto);
    void CambiarAltura(int pInAlto);

    // The data modules whose reports preview inside this form.
    void CvAsignarRptPreview(const std::vector<rtl::TComponent*>& componentes);
    const std::vector<rtl::TComponent*>& RptPreviewModulos() const { return previewModules_; }
    // The form a data module's reports preview in (nullptr: none recorded).
    static TFrmFormaProcesos* FormaPreviewDe(const rtl::TComponent* modulo);
    // Shows a preview widget over the module's area (the form takes it; nullptr closes the shown
    // one). The area comes back when the widget is closed or deleted.
    void MostrarPreview(QWidget* preview);
    QWidget* Preview() const { return preview_.data(); }

    // Companies of the selector.
    int EmpresaSeleccionada() const; // 0 without selection

    ui::TPanel* PnlFrmPrncpal = nullptr;
    ui::TScrollBox* ScBFrm = nullptr;
    ui::TPanel* PnlOkCancel = nullptr;
    ui::TBitBtn* BitBtnAcepta = nullptr;
    TVSDBQbe* VSDBQbe1 = nullptr;
    ui::TBitBtn* BitBtnCancela = nullptr;
    ui::TBitBtn* BitBtnAyuda = nullptr;
    ui::TPanel* Panel2 = nullptr;
    ui::TPanel* GridPanel1 = nullptr;
    ui::TPanel* PnlMenu = nullptr;
    TVsCmbCodigo* cmbEmpresa = nullptr;
    TVNotas* NotasVelora = nullptr;
    ui::TPanel* PnlVelora = nullptr;
    TVImagen* ImgVelora = nullptr;
    ui::TPanel* Panel3 = nullptr;
    ui::TGauge* ProgressBar1 = nullptr;
    ui::TPanel* PnlStatus = nullptr;

    SDCOMConnection* DCOMCnction = nullptr;
    SDataSource* DtsFrm = nullptr;
    SClientDataSet* CdsGnEmpre = nullptr;
    SClientDataSet* QryAuxiliar = nullptr;

private:
    // The selector's index of the session's company (see FormCreate).
    int IndiceEmpresaSesion() const;
    void LlenarEmpresas();
    void MostrarLogo();
    void AjustarPreview();

    std::vector<rtl::TComponent*> previewModules_;
    QPointer<QWidget> preview_;
    QMetaObject::Connection previewConnection_;
};
