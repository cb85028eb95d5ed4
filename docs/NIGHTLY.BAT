@echo off
rem Runs the nightly command file NIGHTLY.CMD with Pelmora. Keep it in the directory that holds
rem pelmora.exe, PELMORA.CFG and NIGHTLY.CMD (for example C:\PELMORA); the Task Scheduler or
rem D'Bridge's own batch files can start it from anywhere.
rem The exit code is Pelmora's: 0 when every function did its work (see exit-codes.txt).
setlocal
cd /d "%~dp0"
rem Seconds a run waits for another one to finish before it gives up (exit code 5).
if not defined PELMORA_WAIT set PELMORA_WAIT=900
pelmora.exe @NIGHTLY.CMD
set CODE=%ERRORLEVEL%
if not "%CODE%"=="0" echo Pelmora ended with exit code %CODE%; the reason is in its log.
exit /b %CODE%
