// SPDX-License-Identifier: GPL-3.0-or-later
// Interface of the query web service, input of soapcpp2. The generated
// serializers, namespace table and service skeleton are build products;
// the client proxy infoSoapProxy is written by hand, in client/.
//gsoap ns1 service name: infoSoap
//gsoap ns1 service protocol: SOAP1.2
//gsoap ns1 service style: document
//gsoap ns1 service encoding: literal
//gsoap ns1 service namespace: http://query.belmaro.example/
//gsoap ns1 service location: http://localhost:22689/info.asmx
//gsoap ns1 schema namespace: http://query.belmaro.example/
//gsoap ns1 schema form: qualified
//gsoap ns1 service method-action: Query http://query.belmaro.example/Query
class _ns1__Query {
 public:
  std::string *str 0;
  std::string *key 0;
  std::string *ver 0;
  int t 1;
  struct soap *soap;
};
class _ns1__QueryResponse {
 public:
  std::string *QueryResult 0;
  struct soap *soap;
};
int __ns1__Query(_ns1__Query *ns1__Query, _ns1__QueryResponse *ns1__QueryResponse);
