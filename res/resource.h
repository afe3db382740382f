/* Resource identifiers of Ferrotone, shared by the resource script and the program. */
#ifndef FERROTONE_RES_RESOURCE_H
#define FERROTONE_RES_RESOURCE_H

#define IDM_ABOUTBOX 0x0010
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_MAIN_DIALOG 102
#define IDR_MAINFRAME 128

#define IDC_INPUT_DEVICE 1000
#define IDC_OUTPUT_DEVICE 1001
#define IDC_BUFFER_SIZE 1002
#define IDC_START 1003
#define IDC_STOP 1004
#define IDC_VERSION_TEXT 1004
#define IDC_COPYRIGHT_TEXT 1005

#endif
