// DLLUFORM: the lookup dialog TCaptura and MostrarCaptura, which runs one lookup for a TVPField.
#pragma once

#include "host/OVeloraOPR.Controls.h"
#include "host/OVeloraOPR.Remote.h"
#include "platform/rtl/export.h"
#include "platform/rtl/stringlist.h"
#include "platform/ui/button.h"
#include "platform/ui/edit.h"
#include "platform/ui/form.h"
#include "platform/ui/label.h"
#include "platform/ui/panel.h"

#include <QChar>

// The list dialog: a grid over the button's query, incremental search on one column, and the
// values of the accepted row handed back in the order of the button's Variables.
class CZ_EXPORT TCaptura : public ui::TForm {
public:
    explicit TCaptura(rtl::TComponent* owner);
    ~TCaptura() override;

    ui::TLabel* Label3 = nullptr;
    TVsCmbCodigo* CmbCampos = nullptr;
    ui::TLabel* Label4 = nullptr;
    ui::TEdit* edtBusqueda = nullptr;
    ui::TLabel* Label5 = nullptr;
    ui::TEdit* edtValor = nullptr;
    ui::TSpeedButton* SpeedButton1 = nullptr;
    TVeloraDBgrid* DBGrid1 = nullptr;
    TVNavegador* VNavegador1 = nullptr;
    ui::TPanel* Panel2 = nullptr;
    ui::TBitBtn* BitBtnAceptar = nullptr;
    ui::TBitBtn* BitBtn2 = nullptr;
    TVSDBQbe* VSDBQbe1 = nullptr;
    ui::TBitBtn* BitBtn3 = nullptr;
    ui::TPanel* PnlInformacion = nullptr;
    ui::TLabel* ImgVelora = nullptr;
    ui::TLabel* LblFabricante = nullptr;
    ui::TLabel* LblDerechos = nullptr;
    ui::TLabel* LblVersion = nullptr;
    SDataSource* Datos1 = nullptr;
    SClientDataSet* CdsTmp = nullptr;

    // true: the list loads at once when the dialog shows; false: the criteria dialog comes first.
    bool FBoAbrir = true;
    rtl::TStringList FVariables;
    rtl::TStringList FValores;

    void FormShow(rtl::TComponent* Sender);
    void CdsTmpAfterOpen(data::TDataSet& DataSet);
    void Datos1DataChange(data::TDataSource& Sender, data::TField* Field);
    void CmbCamposClick(rtl::TComponent* Sender);
    void edtBusquedaKeyPress(rtl::TComponent* Sender, QChar& Key);
    void edtBusquedaChange(rtl::TComponent* Sender);
    void SpeedButton1Click(rtl::TComponent* Sender);
    void BitBtnAceptarClick(rtl::TComponent* Sender);
    void DBGrid1DblClick(rtl::TComponent* Sender);
};

// The dialog every lookup reuses; the module creates it at start and frees it at unload.
CZ_EXPORT extern TCaptura* Captura;

// Runs one lookup for the button: true when the user accepted a row (the row's values are then
// in the button's Valores, in the order of its Variables), false when the dialog was cancelled.
// Without a dialog instance one is created, owned by the application.
CZ_EXPORT bool MostrarCaptura(TVPField* pVpfBoton);
